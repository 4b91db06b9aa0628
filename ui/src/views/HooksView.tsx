export function HooksView() {
  return null;
}

export default HooksView;
