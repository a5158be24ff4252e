import { describe, expect, it } from "vitest";
import { fireEvent, screen, within } from "@testing-library/react";
import { advance, renderApp, setUpPageTests } from "../test/render";
import { installBridge } from "../test/bridge";
import { KEYS, localDate } from "../lib/storage";

setUpPageTests();

const openPanel = async () => {
  fireEvent.click(screen.getByTestId("tab-panel"));
  await advance(0);
  return within(screen.getByTestId("view-panel"));
};

describe("usage panel", () => {
  it("sums the week, today and all days, and the time saved", async () => {
    const now = new Date();
    const daysAgo = (n: number) => localDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() - n, 12));
    localStorage.setItem(
      KEYS.usage,
      JSON.stringify({
        [daysAgo(0)]: { clips: 2, verticals: 1, published: 1, lives: 1 },
        [daysAgo(3)]: { clips: 2, verticals: 1 },
        [daysAgo(30)]: { clips: 10, verticals: 0, published: 0, lives: 2 },
      }),
    );
    installBridge();
    await renderApp();
    const panel = await openPanel();
    expect(panel.getByTestId("figure-clips").textContent).toBe("Clips4hoy 2 · en total 14");
    expect(panel.getByTestId("figure-lives").textContent).toBe("Directos grabados1hoy 1 · en total 3");
    expect(panel.getByTestId("figure-saved").textContent).toBe(
      "Tiempo ahorrado26 minaprox., frente a editarlo a mano · en total 56 min",
    );
    const bars = panel.getAllByTestId("chart-bar");
    expect(bars).toHaveLength(14);
    expect(bars[13].style.height).toBe("100%");
    expect(bars[10].style.height).toBe("100%");
    expect(bars[0].style.height).toBe("0%");
  });

  it("draws 14 empty bars without any use and shows the empty statistics", async () => {
    const bridge = installBridge();
    await renderApp();
    const panel = await openPanel();
    expect(panel.getAllByTestId("chart-bar").map((b) => b.style.height)).toEqual(Array(14).fill("0%"));
    expect(panel.getByTestId("stats-empty").textContent).toBe(
      "Cuando publiques en YouTube desde KESTRAVO, aquí verás sus vistas, likes y comentarios.",
    );
    expect(bridge.callsOf("youtube_stats")).toEqual([]);
  });
});

describe("statistics view", () => {
  const yt = (id: string, title: string, over = {}) => ({ platform: "youtube", id, title, path: `/c/${id}.mp4`, at: 1, profile: "", ...over });

  it("loads the first 50 YouTube entries, orders rows by views and reloads on Actualizar; a failure is the red line", async () => {
    const history = [
      { platform: "tiktok", id: "p1", title: "t", path: "/c/t.mp4", at: 1, profile: "" },
      yt("a", "Primero", { rescue: { title: "Otro", switchedAt: 5 }, at: new Date(2025, 0, 1, 19).getTime() }),
      yt("b", "Segundo", { at: new Date(2025, 0, 1, 13).getTime() }),
      ...Array.from({ length: 55 }, (_, i) => yt(`v${i}`, `V${i}`)),
    ];
    localStorage.setItem(KEYS.published, JSON.stringify(history));
    let fail = false;
    const bridge = installBridge({
      youtube_stats: ({ ids }) => {
        if (fail) throw "Conecta tu cuenta de YouTube primero";
        return (ids as string[]).slice(0, 2).map((id) => ({
          id,
          title: id === "b" ? "Título en YouTube" : "",
          views: id === "a" ? 12_400 : 1_250_000,
          likes: 3,
          comments: 0,
        }));
      },
    });
    await renderApp();
    const panel = await openPanel();
    const ids = bridge.callsOf("youtube_stats")[0].ids as string[];
    expect(ids).toHaveLength(50);
    expect(ids.slice(0, 3)).toEqual(["a", "b", "v0"]);
    expect(panel.getByText("58 publicados desde KESTRAVO")).toBeTruthy();
    const rows = panel.getAllByTestId("stats-row").map((r) => r.textContent);
    expect(rows.slice(0, 2)).toEqual([
      "Título en YouTube👁 1,3 M ♥ 3 💬 0",
      "Primero · 🛟 título de rescate👁 12 k ♥ 3 💬 0",
    ]);
    expect(rows[2]).toBe("V0…");
    expect(panel.getByTestId("tile-views").textContent).toBe("1,3 Mvistas en YouTube");
    expect(panel.getByTestId("tile-best").textContent).toBe("1,3 Mtu mejor clip");
    expect(panel.getByTestId("tile-hour").textContent).toBe("—publica más para ver tu mejor hora");
    expect(screen.getByTestId("view-panel").textContent).toContain(
      "1 en TikTok: TikTok todavía no comparte las vistas con apps como KESTRAVO, míralas en la app de TikTok.",
    );
    fail = true;
    const loads = bridge.callsOf("youtube_stats").length;
    fireEvent.click(panel.getByText("Actualizar"));
    await advance(0);
    expect(bridge.callsOf("youtube_stats")).toHaveLength(loads + 1);
    expect(panel.getByRole("alert").textContent).toBe("Conecta tu cuenta de YouTube primero");
  });

  it("skips stored entries without their form instead of failing the page", async () => {
    localStorage.setItem(
      KEYS.published,
      JSON.stringify([null, 7, { platform: "youtube", id: 5 }, { platform: "vimeo", id: "x", title: "", path: "", at: 1 }, yt("ok", "Bueno")]),
    );
    installBridge({ youtube_stats: () => [] });
    await renderApp();
    const panel = await openPanel();
    expect(panel.getByText("1 publicados desde KESTRAVO")).toBeTruthy();
    expect(panel.getAllByTestId("stats-row").map((r) => r.textContent)).toEqual(["Bueno…"]);
  });

  it("is also the tab Estadísticas of Mi perfil", async () => {
    localStorage.setItem(KEYS.published, JSON.stringify([yt("a", "Uno")]));
    installBridge({ youtube_stats: () => [{ id: "a", title: "Uno", views: 7, likes: 1, comments: 2 }] });
    await renderApp();
    fireEvent.click(screen.getByTestId("profile-button"));
    fireEvent.click(screen.getByTestId("profile-tab-estadisticas"));
    await advance(0);
    expect(within(screen.getByTestId("profile-dialog")).getAllByTestId("stats-row")[0].textContent).toBe("Uno👁 7 ♥ 1 💬 2");
  });
});
