export interface FirstRunWizardProps {
  onComplete: () => void;
}

export function FirstRunWizard(_props: FirstRunWizardProps) {
  return <div />;
}

export default FirstRunWizard;
