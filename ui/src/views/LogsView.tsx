export function LogsView() {
  return null;
}

export default LogsView;
