// What the final button says while the service starts; time alone chooses it, since the start
// reports no progress.
const busyCaptions: readonly { below: number; text: string }[] = [
  { below: 2, text: 'Starting Tessivane service…' },
  { below: 4, text: 'Loading configuration…' },
  { below: 6, text: 'Connecting to Telegram…' },
  { below: Infinity, text: 'Almost ready…' },
];

export function busyCaption(elapsedSeconds: number): string {
  const row = busyCaptions.find((caption) => elapsedSeconds < caption.below);
  return `${row!.text} (${elapsedSeconds}s)`;
}
