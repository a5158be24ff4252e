import { useEffect } from "react";
import { listen } from "../native";
import type { EventName, Events } from "../lib/commands";
import { useLatest } from "./useLatest";

/**
 * Subscribes to a native event for the life of the calling component. The
 * handler may change between renders; the subscription does not. A view that
 * goes away before the subscription is confirmed drops it as soon as it is.
 */
export function useEvent<E extends EventName>(name: E, handler: (payload: Events[E]) => void, enabled = true): void {
  const latest = useLatest(handler);
  useEffect(() => {
    if (!enabled) return;
    let gone = false;
    let stop: (() => void) | null = null;
    listen(name, (payload) => {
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
