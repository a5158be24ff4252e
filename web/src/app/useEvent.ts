import { useEffect, useRef } from "react";
import { listen } from "../native";

/**
 * Subscribes to a native event for the life of the calling component. The
 * handler may change between renders; the subscription does not. A view that
 * goes away before the subscription is confirmed drops it as soon as it is.
 */
export function useEvent<T>(name: string, handler: (payload: T) => void, enabled = true): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    let gone = false;
    let stop: (() => void) | null = null;
    listen<T>(name, (payload) => {
      if (!gone) latest.current(payload);
    }).then(
      (unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      },
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [name, enabled]);
}
