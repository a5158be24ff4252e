import { useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useWindowVirtualizer } from "@tanstack/react-virtual";
import type { Card } from "../lib/clips";
import { ClipCard } from "./ClipCard";

// Three cards a row at the window's smallest width.
const MIN_CARD_PX = 320;
const GAP_PX = 14;
const ROW_ESTIMATE_PX = 400;
const OVERSCAN_ROWS = 2;

/**
 * The library's cards in a grid of which only the rows in view (and two more
 * on each side) are drawn; the page scrolls as if all were there. The drawn
 * cards sit in one list keyed by path, so a card that moves to another row (a
 * new clip arrived) is moved, not rebuilt, and a playing clip goes on. Rows
 * are measured once drawn, since a vertical or a partner makes a row taller.
 */
export function ClipGrid({ cards }: { cards: Card[] }) {
  const ref = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const width = useWidth(ref);
  const columns = Math.max(1, Math.floor((width + GAP_PX) / (MIN_CARD_PX + GAP_PX)));
  const rowCount = Math.ceil(cards.length / columns);

  // Where the grid starts on the page, which scrolls as a whole.
  const [top, setTop] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el) setTop(Math.round(el.getBoundingClientRect().top + window.scrollY));
  });

  const virtualizer = useWindowVirtualizer({
    count: rowCount,
    estimateSize: () => ROW_ESTIMATE_PX,
    overscan: OVERSCAN_ROWS,
    gap: GAP_PX,
    scrollMargin: top,
  });
  const rows = virtualizer.getVirtualItems();
  const first = rows.length > 0 ? rows[0].index : 0;
  const last = rows.length > 0 ? rows[rows.length - 1].index : -1;
  const shown = useMemo(() => cards.slice(first * columns, (last + 1) * columns), [cards, first, last, columns]);

  // The drawn rows' heights, read from the laid-out cards: after each render
  // and whenever the list changes size (a card grew or the window changed).
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const measure = () => {
      const items = list.children;
      for (let r = first; r <= last; r++) {
        let rowTop = Infinity;
        let rowBottom = -Infinity;
        for (let k = (r - first) * columns; k < Math.min(items.length, (r - first + 1) * columns); k++) {
          const box = items[k].getBoundingClientRect();
          rowTop = Math.min(rowTop, box.top);
          rowBottom = Math.max(rowBottom, box.bottom);
        }
        const height = Math.round(rowBottom - rowTop);
        // A row that is not laid out (its page hidden) keeps its estimate.
        if (height > 0) virtualizer.resizeItem(r, height);
      }
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(list);
    return () => observer.disconnect();
  }, [virtualizer, shown, first, last, columns]);

  return (
    <div ref={ref} className="kv-card-window" style={{ height: virtualizer.getTotalSize() }} data-testid="clip-grid">
      {rows.length > 0 && (
        <ul
          ref={listRef}
          className="kv-cards kv-card-rows"
          style={{
            gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
            transform: `translateY(${rows[0].start - top}px)`,
          }}
        >
          {shown.map(({ record, partner }) => (
            <ClipCard key={record.path} record={record} partner={partner} place="library" />
          ))}
        </ul>
      )}
    </div>
  );
}

/** The element's width, followed as the window is resized. */
function useWidth(ref: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const read = () => setWidth(el.clientWidth);
    read();
    if (typeof ResizeObserver === "undefined") {
      window.addEventListener("resize", read);
      return () => window.removeEventListener("resize", read);
    }
    const observer = new ResizeObserver(read);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}
