import { useLayoutEffect, useRef } from "react";

/**
 * The value of the latest committed render, for handlers, timers and
 * services that outlive a render. It is written after the commit, never
 * during a render: a render that React throws away (strict mode, an
 * interrupted update) must not change what they read.
 */
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
