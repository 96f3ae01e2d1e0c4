export function TerminalSection() {
  return null;
}
