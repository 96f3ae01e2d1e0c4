// A terminal brought back after a quit shows what it printed, below it the separator and the new
// shell, which starts as in a fresh terminal: quitting while a full-screen program held the
// alternate screen, a hidden cursor and mouse, focus and paste reporting leaves none of it on.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { terminalScratch } from "../gitWorkspaces.mjs";
import { App } from "../harness.mjs";

const { scratch, repo } = terminalScratch("restore");

// Numbered lines, then a full-screen program's modes, and a wait on its screen.
const script = path.join(scratch, "full-screen.sh");
fs.writeFileSync(
  script,
  [
    "i=0; while [ $i -lt 60 ]; do printf 'earlier %02d\\r\\n' $i; i=$((i + 1)); done",
    "printf '\\033[?1049h\\033[?25l\\033[?1000h\\033[?1006h\\033[?1004h\\033[?2004h\\033[H\\033[2Jfull screen'",
    "exec sleep 1000",
  ].join("\n"),
);

// What the tab's emulator holds: its buffer, cursor, reporting modes and the normal buffer's lines.
const state = (app, id) =>
  app.driver.executeScript(
    `const term = window.__tavrickTerminals.raw(arguments[0]);
     const b = term.buffer.normal;
     const lines = [];
     for (let y = 0; y < b.length; y++) lines.push(b.getLine(y).translateToString(true));
     return { buffer: term.buffer.active.type, hidden: term._core.coreService.isCursorHidden,
              mouse: term.modes.mouseTrackingMode, focus: term.modes.sendFocusMode, lines };`,
    id,
  );

const text = (app, id) => app.driver.executeScript("return window.__tavrickTerminals.text(arguments[0]) ?? ''", id);

test("a shell tab restored after a quit during a full-screen program starts on the normal screen with nothing reported", async () => {
  const first = await App.launch("terminal-restore");
  let id;
  try {
    const added = await first.invoke("projects_add", { path: repo });
    await first.invoke("workspaces_refresh", { projectId: added.value.id });
    await first.openFirstWorkspace();
    await first.invoke("shell:emit", { event: "menu", payload: "new-shell-tab" });
    id = await first.waitFor("the tab", async () => (await first.driver.executeScript("return window.__tavrickTerminals.ids()"))[0]);
    await first.waitFor("a prompt", async () => (await text(first, id)).trim() !== "");
    await first.invoke("pty_write", { id, data: `clear; sh '${script}'\r` });
    await first.waitFor("the full screen", async () => /full screen/.test(await text(first, id)));
    const live = await state(first, id);
    assert.deepEqual([live.buffer, live.hidden, live.mouse, live.focus], ["alternate", true, "vt200", true]);

    assert.equal(await first.endBy("app_quit", () => first.invokeOk("app_quit", { restart: false })), 0);
  } finally {
    await first.close({ keepHome: true });
  }

  const again = await App.launch("terminal-restore-again", { home: first.home });
  try {
    await again.openFirstWorkspace();
    await again.waitFor("the restored tab", async () => /previous session/.test(await text(again, id)));
    // The scrollback follows the screen.
    await again.waitFor("the scrollback", () =>
      again.driver.executeScript("return window.__tavrickTerminals.steps(arguments[0])?.filled !== undefined", id),
    );
    const restored = await state(again, id);
    assert.equal(restored.buffer, "normal");
    assert.equal(restored.hidden, false, "the cursor is shown");
    assert.equal(restored.mouse, "none", "no mouse reporting");
    assert.equal(restored.focus, false, "no focus reporting");
    // The earlier lines in order, then the separator below the line the program started on.
    const earlier = restored.lines.findIndex((line) => line === "earlier 00");
    assert.ok(earlier >= 0, `the earlier lines are in the scrollback: ${JSON.stringify(restored.lines)}`);
    for (let i = 0; i < 60; i++) assert.equal(restored.lines[earlier + i], `earlier ${String(i).padStart(2, "0")}`);
    assert.equal(restored.lines[earlier + 60], "");
    assert.match(restored.lines[earlier + 61], /previous session/);
  } finally {
    await again.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
