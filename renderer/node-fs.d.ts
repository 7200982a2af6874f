// The one Node API the build configuration uses. The renderer carries no Node types of its
// own (its code runs in the web view), so this declares just that function.
declare module 'node:fs' {
  export function readFileSync(path: string | URL, encoding: 'utf8'): string;
}
