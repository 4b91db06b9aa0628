export function HelpView() {
  return null;
}

export default HelpView;
