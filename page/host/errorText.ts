/**
 * The text of a failure: a thrown text, the message of an Error or of
 * anything carrying one, else the value as text. Given a fallback, a failure
 * without a text of its own (none, an empty one, or one that is not text)
 * reads as the fallback instead: the form for what the user is shown.
 */
export function errorText(error: unknown, fallback?: string): string {
  const text = typeof error === 'string' ? error : (error as { message?: unknown } | null | undefined)?.message;
  if (typeof text === 'string' && (text !== '' || fallback === undefined)) return text;
  return fallback ?? String(error);
}
