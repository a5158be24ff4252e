import type { ReactNode } from "react";
import { Switch } from "../app/controls";
import * as storage from "../lib/storage";

/** The emojis choice of the captions, stored at every change (both switches that show it share it). */
export function EmojisSwitch(props: { value: boolean; onChange(on: boolean): void; children: ReactNode }) {
  return (
    <Switch
      checked={props.value}
      onChange={(on) => {
        props.onChange(on);
        storage.writeEmojis(on);
      }}
    >
      {props.children}
    </Switch>
  );
}
