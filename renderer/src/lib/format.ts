/** A creation date in the zh-CN date format of the web view. */
export function formatDate(ms: number): string {
  return new Date(ms).toLocaleDateString('zh-CN');
}

/** A date and time in the zh-CN format of the web view. */
export function formatDateTime(ms: number): string {
  return new Date(ms).toLocaleString('zh-CN');
}
