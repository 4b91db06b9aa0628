export interface PairingCardProps {
  onComplete: (tokenMasked: string, userId: string) => void;
  onCancel: () => void;
}

export function PairingCard(_props: PairingCardProps) {
  return <div />;
}

export default PairingCard;
