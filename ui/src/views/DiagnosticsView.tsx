export function DiagnosticsView() {
  return null;
}

export default DiagnosticsView;
