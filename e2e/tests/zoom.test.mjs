// The window under larger text, as the desktop's text scale gives it (WebKitGTK zooms the whole
// page by it): at each setting, in the normal window and in the minimum one, the diff tab keeps a
// readable diff, the workspace's name shows whole, nothing in the main column is cut or scrolls
// sideways, the review panel's button shows whole; a folder dropped on the sidebar is taken there;
// the WebGL terminal draws at the screen's pixels.
import assert from "node:assert/strict";
import { test } from "node:test";
import { Key } from "selenium-webdriver";
import { openCommentField, script } from "../diffTab.mjs";
import { App } from "../harness.mjs";
import { git, gitProject, gitWorkspacesScratch, signIn, writeFiles } from "../gitWorkspaces.mjs";

const { scratch } = gitWorkspacesScratch("zoom");

// Screen pixels per CSS pixel at each setting: the window's scale times the text's zoom.
const settings = [
  { name: "scale 1", env: {}, ratio: 1 },
  { name: "text 1.5", env: { GDK_DPI_SCALE: "1.5" }, ratio: 1.5 },
  { name: "scale 2, text 1.25", env: { GDK_SCALE: "2", GDK_DPI_SCALE: "1.25" }, ratio: 2.5 },
];
const NORMAL = { width: 1200, height: 780 };
const MINIMUM = { width: 900, height: 560 };
const READABLE = 360;

// The project's root workspace and its diff tab, opened from the overview's changes. The page's
// own clicks throughout: the driver's pointer misses under the web view's zoom.
async function openDiff(app, dir) {
  await app.invokeOk("settings_set", { key: "diff_scope", value: "head" });
  const added = await app.invokeOk("projects_add", { path: dir });
  await app.invokeOk("workspaces_refresh", { projectId: added.id });
  await signIn(app);
  const click = (what, find) =>
    app.waitFor(what, () => script(app, `const el = (${find})(); el?.click(); return !!el;`));
  await click("the workspace's row", "() => document.querySelector('[data-workspace-row] button')");
  await click("Open diff", "() => [...document.querySelectorAll('[data-workspace-id] button')].find((b) => b.textContent.startsWith('Open diff'))");
  await app.waitFor("the diff tab", () => script(app, "return !!document.querySelector('[data-diff-area]')"));
}

// What the main column shows, measured in the page: the diff's width and whether its change is
// drawn, the workspace's name, what is cut by a box that clips it or scrolls sideways (the diff's
// own lines and the terminal aside, which scroll by design), and the side columns' state.
const layout = (app) =>
  script(
    app,
    `const main = document.querySelector('main');
     const area = document.querySelector('[data-diff-area]');
     const name = (el) => el.tagName.toLowerCase() + (el.getAttribute('aria-label') ? '[' + el.getAttribute('aria-label') + ']' : '') +
       ' "' + (el.innerText ?? '').trim().slice(0, 30) + '"';
     const exempt = (el) => el.closest('[data-diff-area] *, .xterm, [hidden]');
     const clip = (el) => {
       for (let p = el.parentElement; p && p !== document.body; p = p.parentElement)
         if (getComputedStyle(p).overflowX !== 'visible') return p;
       return null;
     };
     const cut = [];
     const sideways = [];
     for (const el of [main, ...main.querySelectorAll('*')]) {
       if (exempt(el)) continue;
       const r = el.getBoundingClientRect();
       if (r.width === 0 || r.height === 0) continue;
       const box = clip(el)?.getBoundingClientRect();
       if (box && (r.right > box.right + 1 || r.left < box.left - 1)) cut.push(name(el));
       const scrolls = ['auto', 'scroll'].includes(getComputedStyle(el).overflowX);
       if (scrolls && el !== area && el.scrollWidth > el.clientWidth + 1) sideways.push(name(el));
     }
     const title = document.querySelector('[data-workspace-id] header h1 + div > p');
     const column = (panel) => document.querySelector('[data-diff-column=' + panel + ']')?.hasAttribute('data-folded') ?? null;
     return {
       page: innerWidth,
       diff: area?.clientWidth ?? 0,
       drawn: (() => {
         // The added line's text, whole inside the diff's box.
         const walk = area && document.createTreeWalker(area, NodeFilter.SHOW_TEXT);
         for (let node = walk?.nextNode(); node; node = walk.nextNode()) {
           const at = node.data.indexOf('added');
           if (at < 0) continue;
           const range = document.createRange();
           range.setStart(node, at);
           range.setEnd(node, at + 'added'.length);
           const r = range.getBoundingClientRect();
           const box = area.getBoundingClientRect();
           return r.width > 0 && r.left >= box.left && r.right <= box.right;
         }
         return false;
       })(),
       title: title && (() => {
         const text = document.createRange();
         text.selectNodeContents(title);
         return { text: title.textContent, shown: title.getBoundingClientRect().width, full: text.getBoundingClientRect().width };
       })(),
       cut,
       sideways,
       filesFolded: column('diff-files'),
       reviewFolded: column('diff-review'),
     };`,
  );

// The review panel's button, opened over the diff first where its column is folded: whole on
// the screen, its text uncut.
const sendButton = (app) =>
  script(
    app,
    `const b = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Send to the agent' && b.offsetParent);
     if (!b) return null;
     const r = b.getBoundingClientRect();
     const text = document.createRange();
     text.selectNodeContents(b);
     const t = text.getBoundingClientRect();
     return {
       inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
       whole: t.width > 0 && t.left >= r.left - 0.5 && t.right <= r.right + 0.5,
     };`,
  );

const showFolded = (app, label) =>
  script(app, "document.querySelector(`[data-diff-column] button[aria-label='${arguments[0]}']`)?.click()", label);

async function checkLayout(app, what) {
  await app.waitFor(`src/app.js shown in the ${what}`, () =>
    script(
      app,
      `const area = document.querySelector('[data-diff-area]');
       return area?.dataset.diffFile === 'src/app.js' && !!area.querySelector('[data-row]') && !document.body.innerText.includes('loading…');`,
    ),
  );
  // A frame for the layout to follow the window.
  await app.frames();
  const seen = await layout(app);
  await app.screenshot(`${app.name}-${what}`);
  // Each fault found, named with the window it was seen in; the test goes on to the next window.
  const faults = [];
  const check = (holds, fault) => holds || faults.push(`${what}: ${fault}`);
  check(seen.diff >= READABLE || (seen.filesFolded && seen.reviewFolded), `a diff of ${seen.diff} px beside an unfolded column`);
  check(seen.drawn && seen.diff >= 240, `the change not shown whole in a diff of ${seen.diff} px`);
  check(seen.title?.text === "main" && seen.title.full > 0 && seen.title.shown >= seen.title.full - 0.5, `the name cut: ${JSON.stringify(seen.title)}`);
  check(seen.cut.length === 0, `cut: ${seen.cut.join(", ")}`);
  check(seen.sideways.length === 0, `scrolling sideways: ${seen.sideways.join(", ")}`);

  if (seen.reviewFolded) {
    await showFolded(app, "Show the review panel");
    await app.waitFor("the review panel over the diff", async () => (await sendButton(app)) !== null);
    await app.screenshot(`${app.name}-${what}-review`);
  }
  const send = await sendButton(app);
  check(send?.inside && send.whole, `"Send to the agent" not whole: ${JSON.stringify(send)}`);
  if (seen.reviewFolded) {
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await app.waitFor("the review panel folded again", async () => (await sendButton(app)) === null);
  }
  return faults;
}

// The WebGL canvases' pixels per CSS pixel.
const canvasRatios = (app) =>
  script(
    app,
    `return [...document.querySelectorAll('.xterm canvas')]
       .filter((c) => c.getBoundingClientRect().width > 0)
       .map((c) => Math.round((c.width / c.getBoundingClientRect().width) * 100) / 100)`,
  );

for (const setting of settings) {
  test(`the page under ${setting.name}`, async () => {
    const slug = setting.name.replace(/[^a-z0-9]+/g, "-");
    const { dir } = gitProject(scratch, `shop-${slug}`, { "src/app.js": "export const a = 1;\n", "README.md": "hello\n" });
    writeFiles(dir, { "src/app.js": "export const a = 1;\nexport const added = 2;\n", "src/other.js": "export const b = 1;\n" });
    git(dir, "add", "-N", "src/other.js");

    // Large enough for the window's sizes at any of the settings, zoomed or not.
    const app = await App.launch(`zoom-${slug}`, { env: setting.env, screen: "3840x2400x24" });
    const faults = [];
    try {
      await app.step("the diff tab in the normal window", async () => {
        await openDiff(app, dir);
        await script(
          app,
          "[...document.querySelectorAll('[role=tree] [role=treeitem]')].find((r) => r.title === 'src/app.js')?.click()",
        );
        const field = await openCommentField(app, "[data-diff-area] [data-row]", "export const a");
        await field.sendKeys("check this");
        await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
        faults.push(...(await checkLayout(app, "normal window")));
      });

      await app.step("the diff tab in the minimum window", async () => {
        await app.normalWindow(MINIMUM);
        faults.push(...(await checkLayout(app, "minimum window")));
      });

      await app.step("a folder dropped on the sidebar", async () => {
        // The shell tells a drop's place in screen pixels: 200 CSS px in is inside the sidebar,
        // whose width is 240.
        const position = { x: 200 * setting.ratio, y: 300 * setting.ratio };
        const other = gitProject(scratch, `dropped-${slug}`).dir;
        await app.invoke("shell:emit", { event: "drag-drop", payload: { type: "enter", position } });
        // The sidebar marks a drag over it ("over") or elsewhere in the window ("dragging").
        const state = await app.waitFor("the sidebar following the drag", () =>
          script(app, "return document.querySelector('[data-drop-state]')?.dataset.dropState ?? null"),
        );
        if (state !== "over") {
          faults.push(`a drag at ${JSON.stringify(position)} screen px, 200 CSS px into the sidebar, seen as ${state}`);
          await app.invoke("shell:emit", { event: "drag-drop", payload: { type: "leave" } });
          return;
        }
        await app.invoke("shell:emit", { event: "drag-drop", payload: { type: "drop", position, paths: [other] } });
        await app.waitFor("the dropped folder in the sidebar", () =>
          script(app, "return document.querySelector('[data-sidebar]').innerText.includes(arguments[0])", `dropped-${slug}`),
        );
      });

      await app.step("the WebGL terminal at the screen's pixels", async () => {
        await script(app, "window.__tavrickTerminals.setWebgl(true)");
        await app.invoke("shell:emit", { event: "menu", payload: "new-shell-tab" });
        await app.waitFor("a prompt", async () => ((await script(app, "return window.__tavrickTerminals?.text() ?? ''")) ?? "").trim() !== "");
        assert.equal(await script(app, "return window.__tavrickTerminals.renderer()"), "webgl");
        const ratios = await app.waitFor("the canvases drawn", async () => {
          const r = await canvasRatios(app);
          return r.length > 0 ? r : null;
        });
        await app.screenshot(`${app.name}-terminal`);
        if (ratios.some((r) => Math.abs(r - setting.ratio) >= 0.02))
          faults.push(`the terminal's canvases at ${ratios} pixels per CSS pixel, the screen's ${setting.ratio}`);
      });
      assert.deepEqual(faults, []);
    } finally {
      await app.close();
    }
  });
}
