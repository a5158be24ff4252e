import { useCallback, useEffect, useRef, useState } from "react";

const COPIED_MS = 1800;

/**
 * Copies a text to the clipboard; `copied` reads true for 1.8 s afterwards.
 * A failed write shows nothing.
 */
export function useCopied(): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = useCallback((text: string) => {
    const clipboard = navigator.clipboard;
    if (!clipboard) return;
    clipboard.writeText(text).then(
      () => {
        clearTimeout(timer.current);
        setCopied(true);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => {},
    );
  }, []);
  return [copied, copy];
}
