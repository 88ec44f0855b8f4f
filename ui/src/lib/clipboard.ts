// Writing a text to the system clipboard. The host has no clipboard facility of its own; the
// web view's clipboard works on the page's scheme, which the host registers as secure. A
// missing clipboard counts as a failed write.
export async function writeClipboard(text: string): Promise<void> {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (!clipboard?.writeText) throw 'clipboard is not available';
  await clipboard.writeText(text);
}
