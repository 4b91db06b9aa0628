export function ConfigView() {
  return <div />;
}

export default ConfigView;
