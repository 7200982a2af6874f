/** Log lines without the time of day in front (whatever the locale's time format). */
export function logTexts(log: string[]): string[] {
  return log.map((line) => line.replace(/^\d{1,2}:\d{2}:\d{2}(?:\s?[AP]M)? /, ''));
}
