// A tab brought back shows what it showed before it was left: its emulator is rebuilt from the
// core's replay (the screen first, the scrollback after), and every line of both buffers, with
// the colours and attributes of its cells, the cursor and the active buffer must come back as the
// live emulator had them. The output has colours, a long scrollback (more lines than the
// emulator keeps) and ends inside the alternate screen. Nor does the rebuilt emulator answer the
// questions the program asked the terminal long ago.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { terminalScratch } from "../gitWorkspaces.mjs";
import { App } from "../harness.mjs";

const { scratch, repo } = terminalScratch("replay");

// Prints coloured numbered lines past the scrollback, a full-screen program's visit, more lines,
// then opens the alternate screen, draws in it and waits there reading the keyboard.
const script = path.join(scratch, "draw.sh");
fs.writeFileSync(
  script,
  [
    "i=0",
    "while [ $i -lt 12000 ]; do",
    "  printf '\\033[3%dmline %05d \\033[1mbold\\033[0m \\033[48;5;%dmbg\\033[0m tail\\r\\n' $((i % 8)) $i $((i % 256))",
    "  i=$((i + 1))",
    "done",
    "printf '\\033[?1049h\\033[2J\\033[Hin a pager\\033[?1049l'",
    "printf '\\033[44mafter\\033[0m\\r\\n'",
    "i=0; while [ $i -lt 50 ]; do printf 'more %d\\r\\n' $i; i=$((i + 1)); done",
    "printf '\\033[?1049h\\033[H\\033[7mfull screen\\033[0m\\033[5;3H\\033[32mdrawn\\033[0m'",
    "echo DRAWN > /dev/null",
    "exec cat > /dev/null",
  ].join("\n"),
);

// Every line of both buffers with its cells' colours and attributes, the cursor and the buffer.
const snapshot = (app, id) =>
  app.driver.executeScript(
    `const term = window.__tavrickTerminals.raw(arguments[0]);
     const out = [term.buffer.active.type + ' ' + term.cols + 'x' + term.rows];
     for (const name of ['normal', 'alternate']) {
       const b = term.buffer[name];
       out.push(name + ' ' + b.length + ' ' + b.baseY + ' ' + b.cursorX + ',' + b.cursorY);
       for (let y = 0; y < b.length; y++) {
         const line = b.getLine(y);
         let text = (line.isWrapped ? 'w|' : '-|') + line.translateToString(true) + '|';
         let last = '';
         for (let x = 0; x < term.cols; x++) {
           const c = line.getCell(x);
           const a = [c.getFgColorMode(), c.getFgColor(), c.getBgColorMode(), c.getBgColor(), c.isBold(), c.isInverse()].join(',');
           if (a !== last) text += x + ':' + a + ';';
           last = a;
         }
         out.push(text);
       }
     }
     return out;`,
    id,
  );

const tabIds = (app) =>
  app.driver.executeScript("return [...document.querySelectorAll('[role=tab][data-session-id]')].map((t) => t.dataset.sessionId)");

const clickTab = (app, id) => app.driver.executeScript("document.querySelector(`[role=tab][data-session-id='${arguments[0]}']`).click()", id);

// The application on the repository's workspace, with one shell tab at its prompt; answers the tab's id.
async function launchOnAShellTab(name) {
  const app = await App.launch(name);
  const added = await app.invoke("projects_add", { path: repo });
  await app.invoke("workspaces_refresh", { projectId: added.value.id });
  await app.openFirstWorkspace();
  await app.invoke("shell:emit", { event: "menu", payload: "new-shell-tab" });
  const [tab] = await app.waitFor("the first tab", async () => ((await tabIds(app)).length === 1 ? tabIds(app) : false));
  await app.waitFor("a prompt", async () => (await app.driver.executeScript("return window.__tavrickTerminals.text(arguments[0]) ?? ''", tab)).trim() !== "");
  return { app, tab };
}

// A second shell tab, on screen; answers its id.
async function openAnotherTab(app) {
  await app.invoke("shell:emit", { event: "menu", payload: "new-shell-tab" });
  return app.waitFor("the second tab", async () => {
    const ids = await tabIds(app);
    return ids.length === 2 && (await app.driver.executeScript("return window.__tavrickTerminals.ids()")).includes(ids[1]) ? ids[1] : false;
  });
}

after(() => fs.rmSync(scratch, { recursive: true, force: true }));

test("a tab brought back shows its buffers as it left them", async () => {
  const { app, tab: drawn } = await launchOnAShellTab("terminal-replay");
  try {
    await app.invoke("pty_write", { id: drawn, data: `clear; sh '${script}'\r` });
    await app.waitFor(
      "the drawing",
      async () => /drawn/.test((await app.driver.executeScript("return window.__tavrickTerminals.text(arguments[0]) ?? ''", drawn)) ?? ""),
    );
    // The shell script ends by waiting in cat: nothing redraws when the size is nudged.
    await app.waitFor("cat reading", async () => (await app.invoke("pty_busy", { id: drawn })).value === true);
    const live = await snapshot(app, drawn);
    assert.match(live[0], /^alternate /);
    assert.ok(live.length > 10000, `the scrollback holds ${live.length} lines`);

    const other = await openAnotherTab(app);
    assert.notEqual(other, drawn);

    await clickTab(app, drawn);
    // Equal once the scrollback is in and the repaint nudge has given the emulator its width back.
    let replayed = [];
    try {
      await app.waitFor("the buffers as they were", async () => {
        const filled = await app.driver.executeScript("return window.__tavrickTerminals.steps(arguments[0])?.filled !== undefined", drawn);
        if (!filled) return false;
        replayed = await snapshot(app, drawn);
        return replayed.length === live.length && replayed.every((line, i) => line === live[i]);
      });
    } catch (error) {
      const first = replayed.findIndex((line, i) => line !== live[i]);
      throw new Error(`${error.message}; line ${first}: live ${JSON.stringify(live[first])}, replayed ${JSON.stringify(replayed[first])}`);
    }
    // The screen came from a replay of its own rows only, not of the whole output.
    const steps = await app.driver.executeScript("return window.__tavrickTerminals.steps(arguments[0])", drawn);
    assert.ok(steps.bytes < 64 * 1024, `the screen's replay had ${steps.bytes} bytes`);
  } finally {
    await app.close();
  }
});

// The program asked the terminal for its device attributes and the cursor position once; the
// questions stay in the output, and a tab brought back parses them again. Only the live view's
// answers may reach the program: cat copies all it reads to a file.
test("a tab brought back does not answer the program's old queries again", async () => {
  const { app, tab: asker } = await launchOnAShellTab("terminal-queries");
  const replies = path.join(scratch, "replies.bin");
  const read = () => (fs.existsSync(replies) ? fs.readFileSync(replies, "latin1") : "");
  const live = /^\x1b\[\?1;2c\x1b\[\d+;\d+R$/;
  try {
    // Lines enough that a tab brought back gets the screen first and the scrollback after: both replays hold the queries.
    const command = `seq 1 200; stty raw -echo; printf '\\033[c\\033[6n'; exec cat > '${replies}'`;
    await app.invoke("pty_write", { id: asker, data: `${command}\r` });
    await app.waitFor("the live view's answers", () => live.test(read()));
    const answered = read();

    const other = await openAnotherTab(app);
    for (const round of [1, 2]) {
      await clickTab(app, other);
      await app.waitFor(`the other tab on screen (${round})`, async () => {
        const ids = await app.driver.executeScript("return window.__tavrickTerminals.ids()");
        return ids.includes(other) && !ids.includes(asker);
      });
      await clickTab(app, asker);
      await app.waitFor(`the scrollback replayed (${round})`, () =>
        app.driver.executeScript("return window.__tavrickTerminals.steps(arguments[0])?.filled !== undefined", asker),
      );
    }
    // Whatever the page answered while it parsed the replays went to the program before this.
    await app.invoke("pty_write", { id: asker, data: "." });
    await app.waitFor("the mark behind the answers", () => read().endsWith("."));
    assert.equal(JSON.stringify(read()), JSON.stringify(`${answered}.`));
  } finally {
    await app.close();
  }
});
