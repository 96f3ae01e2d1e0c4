// Small things the eye finds first, measured in the real window at two text scales and at screen
// scale 2, in light and dark: the tabs' labels evenly spaced whichever tab shows its ×, with
// nothing moving when it shows; a workspace row's key hint on its name's baseline and drawn at
// 4.5:1 on the selected and the hovered row; a folded diff column opened over the diff set apart
// from it at its edge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Key } from "selenium-webdriver";
import { script } from "../diffTab.mjs";
import { App } from "../harness.mjs";
import { gitProject, gitWorkspacesScratch, signIn, writeFiles } from "../gitWorkspaces.mjs";
import { contrast, drawnPage, drawnText } from "../pixels.mjs";

const { scratch } = gitWorkspacesScratch("layout-details");
const settings = [
  { name: "zoom 1", env: {} },
  { name: "text 1.5", env: { GDK_DPI_SCALE: "1.5" } },
  { name: "scale 2", env: { GDK_SCALE: "2" } },
];
const LONG_TITLE = "a tab name far too long for its tab";
// What was measured, shown beside the test's result.
let figures = [];

// Puts the pointer on the element `selector` finds: at its centre as the driver counts, or at the
// same place in the screen's pixels, which is where the pointer lands under the text scale.
async function hover(app, selector) {
  const centre = await script(
    app,
    "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }",
    selector,
  );
  const ratio = (await drawnPage(app)).ratio;
  let tries = 0;
  await app.waitFor(`the pointer on ${selector}`, async () => {
    const scale = tries++ % 2 === 0 ? 1 : ratio;
    await app.driver.actions().move({ origin: "viewport", x: Math.round(centre.x * scale), y: Math.round(centre.y * scale) }).perform();
    await app.frames();
    return script(app, "return document.querySelector(arguments[0]).matches(':hover')", selector);
  });
}

const awayFromTabs = (app) => hover(app, "[data-workspace-id] header h1");

// Each tab of the strip: its shape, its label (the kind's glyph to the state mark) and its ×,
// from the first tab's left edge (a focused tab scrolls the strip to bring it into view).
const tabs = (app) =>
  script(
    app,
    `const origin = document.querySelector('[data-tab-index]').getBoundingClientRect().left;
     return [...document.querySelectorAll('[data-tab-index]')].map((t) => {
       const tab = t.querySelector('[role=tab]');
       const close = t.querySelector('button[aria-label^="Close"]');
       const parts = [...tab.children].map((k) => k.getBoundingClientRect()).filter((r) => r.width > 0);
       const box = t.getBoundingClientRect();
       const x = close.getBoundingClientRect();
       const title = tab.querySelector('[data-tab-title]');
       const at = document.elementFromPoint(x.left + x.width / 2, x.top + x.height / 2);
       return {
         title: title.textContent,
         left: box.left - origin, right: box.right - origin,
         label: [Math.min(...parts.map((r) => r.left)) - origin, Math.max(...parts.map((r) => r.right)) - origin],
         close: [x.left - origin, x.right - origin],
         shown: getComputedStyle(close).visibility === 'visible',
         reached: !!at && close.contains(at),
         cut: title.scrollWidth > title.clientWidth && getComputedStyle(title).textOverflow === 'ellipsis',
       };
     })`,
  );

function tabFaults(where, seen) {
  const faults = [];
  const fault = (text) => faults.push(`${where}: ${text}`);
  for (const t of seen) {
    const [before, after] = [t.label[0] - t.left, t.right - t.label[1]];
    if (Math.abs(before - after) > 1) fault(`"${t.title}" has ${before} px before its label and ${after} px after it`);
    if (t.close[0] < t.label[1] - 0.5 || t.close[1] > t.right + 0.5) fault(`the × of "${t.title}" is outside its tab: ${JSON.stringify(t)}`);
  }
  const gaps = seen.slice(1).map((t, i) => t.label[0] - seen[i].label[1]);
  figures.push(`${where}: ${seen.map((t) => `${(t.label[0] - t.left).toFixed(1)} | ${t.title} | ${(t.right - t.label[1]).toFixed(1)}`).join(", ")}; gaps ${gaps.map((g) => g.toFixed(1)).join(", ")} px`);
  if (Math.max(...gaps) - Math.min(...gaps) > 1) fault(`gaps between the labels of ${gaps.map((g) => g.toFixed(1)).join(", ")} px`);
  return faults;
}

const moved = (a, b) =>
  a.length !== b.length ||
  a.some((t, i) => [t.left - b[i].left, t.right - b[i].right, t.label[0] - b[i].label[0], t.label[1] - b[i].label[1]].some((d) => Math.abs(d) > 0.5));

// The row's name and key hint: where each one's baseline is (a box of no size on it), and the box
// of the hint, or null while it is hidden.
const hintOf = (app, rowSelector) =>
  script(
    app,
    `const button = document.querySelector(arguments[0] + ' > div > button');
     const hint = [...button.children].find((s) => /^Ctrl\\+[1-9]$/.test(s.textContent));
     if (!hint || hint.getBoundingClientRect().width === 0) return null;
     const baseline = (el) => {
       const probe = document.createElement('span');
       probe.style.cssText = 'display: inline-block; width: 0; height: 0';
       el.appendChild(probe);
       const y = probe.getBoundingClientRect().bottom;
       probe.remove();
       return y;
     };
     const r = hint.getBoundingClientRect();
     return {
       text: hint.textContent,
       hint: baseline(hint),
       name: baseline(button.querySelector('span.truncate')),
       box: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
     };`,
    rowSelector,
  );

async function hintFaults(app, where, rowSelector) {
  const seen = await hintOf(app, rowSelector);
  if (!seen) return [`${where}: no key hint shown`];
  const faults = [];
  if (Math.abs(seen.hint - seen.name) > 0.5)
    faults.push(`${where}: ${seen.text} has its baseline at ${seen.hint.toFixed(1)}, the name at ${seen.name.toFixed(1)}`);
  const drawn = drawnText(await drawnPage(app), seen.box);
  figures.push(`${where}: ${seen.text} drawn at ${drawn.ratio.toFixed(2)}:1, its baseline ${(seen.hint - seen.name).toFixed(2)} px off the name's`);
  if (drawn.ratio < 4.5) faults.push(`${where}: ${seen.text} drawn at ${drawn.ratio.toFixed(2)}:1 on ${drawn.ground}`);
  return faults;
}

// The filter field's key hint ("\\") while the field is empty: drawn at 4.5:1 on the field.
async function filterHintFaults(app, where) {
  const box = await script(
    app,
    `const kbd = document.querySelector('label:has(input[aria-label="Filter workspaces"]) kbd');
     if (!kbd) return null;
     const r = kbd.getBoundingClientRect();
     return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };`,
  );
  if (!box) return [`${where}: no key hint in the filter field`];
  const drawn = drawnText(await drawnPage(app), box);
  figures.push(`${where}: the filter's key hint drawn at ${drawn.ratio.toFixed(2)}:1`);
  return drawn.ratio < 4.5 ? [`${where}: the filter's key hint drawn at ${drawn.ratio.toFixed(2)}:1 on ${drawn.ground}`] : [];
}

// The folded column `panel`, opened over the diff: how its edge reads against the diff's ground
// on a line of the diff with no text, in the screen's pixels: its border line, and the diff's
// ground just past it (darkened where a shadow falls) and well away from it.
async function columnEdge(app, panel) {
  const geometry = await script(
    app,
    `const open = document.querySelector('[data-diff-column=' + arguments[0] + '] > div:last-child').getBoundingClientRect();
     const area = document.querySelector('[data-diff-area]').getBoundingClientRect();
     const rows = [...document.querySelectorAll('[data-diff-area] [data-row]')].map((r) => r.getBoundingClientRect().bottom);
     return { open: { left: open.left, right: open.right }, area: { top: area.top, bottom: area.bottom }, lines: Math.max(...rows) };`,
    panel,
  );
  const outward = panel === "diff-files" ? 1 : -1;
  const edge = outward === 1 ? geometry.open.right : geometry.open.left;
  const y = (geometry.lines + geometry.area.bottom) / 2;
  assert.ok(geometry.area.bottom - geometry.lines > 20, `no empty line under the diff: ${JSON.stringify(geometry)}`);
  const page = await drawnPage(app);
  const at = (x) => page.rgb(Math.floor(x * page.ratio), Math.floor(y * page.ratio));
  const ground = at(edge + outward * 60);
  return {
    border: contrast(at(edge - outward * 0.5), ground),
    shade: [1, 2, 3, 4].map((d) => contrast(at(edge + outward * d), ground)),
    ground,
  };
}

// Set apart as menus and sheets are from what they cover: a border line that stands out (dark), or
// a shadow on the diff along the edge (light, where the line is pale).
function edgeFaults(where, seen) {
  figures.push(`${where}: its edge at ${seen.border.toFixed(2)}:1, the diff beside it at ${seen.shade.map((s) => s.toFixed(2)).join(", ")}:1`);
  const line = seen.border >= 1.5;
  const shadow = Math.min(...seen.shade) >= 1.1;
  return line || shadow
    ? []
    : [`${where}: its edge at ${seen.border.toFixed(2)}:1, the diff beside it at ${seen.shade.map((s) => s.toFixed(2)).join(", ")}:1 on ${seen.ground}`];
}

const columns = [
  { panel: "diff-files", button: "Show the file list" },
  { panel: "diff-review", button: "Show the review panel" },
];

for (const setting of settings) {
  test(`tabs, key hints and opened diff columns under ${setting.name}`, async (t) => {
    figures = [];
    const slug = setting.name.replace(/[^a-z0-9]+/g, "-");
    const long = `export const added = "${"a line longer than the diff is wide ".repeat(4)}";\n`;
    const shop = gitProject(scratch, `shop-${slug}`, { "src/app.js": "export const a = 1;\n" }).dir;
    writeFiles(shop, { "src/app.js": `export const a = 1;\n${long}` });
    const yard = gitProject(scratch, `yard-${slug}`).dir;

    const app = await App.launch(`layout-${slug}`, { env: setting.env, screen: "3840x2400x24" });
    const faults = [];
    // The root workspaces of the shop and the yard, and their rows' selectors.
    const workspaces = [];
    const row = (i) => `[data-workspace-row="${workspaces[i]}"]`;
    try {
      await app.step("set-up", async () => {
        // A wide sidebar in the minimum window leaves the diff too narrow for its side columns.
        await app.invokeOk("settings_set", { key: "sidebar_width", value: "480" });
        for (const dir of [shop, yard]) {
          const added = await app.invokeOk("projects_add", { path: dir });
          await app.invokeOk("workspaces_refresh", { projectId: added.id });
          workspaces.push((await app.invokeOk("workspaces_list", { projectId: added.id }))[0].id);
        }
        const ids = [];
        for (let i = 0; i < 3; i++) {
          const session = { workspace_id: workspaces[0], kind: "shell", cwd: shop, command: null, agent: null };
          Object.assign(session, { claude_session_uuid: null, initial_prompt: null, parent_session_id: null, notepad_id: null });
          ids.push((await app.invokeOk("sessions_create", { session })).id);
        }
        await app.invokeOk("sessions_rename", { sessionId: ids[2], name: LONG_TITLE });
        await signIn(app);
        await app.normalWindow({ width: 900, height: 560 });
        await app.waitFor("the shop's row", () =>
          script(app, "const b = document.querySelector(arguments[0] + ' button'); b?.click(); return !!b", row(0)),
        );
        await app.waitFor("the middle tab selected", () =>
          script(
            app,
            `const t = document.querySelectorAll('[role=tab][data-session-id]');
             if (t.length !== 3) return false;
             t[1].click();
             return t[1].getAttribute('aria-selected') === 'true';`,
          ),
        );
        await app.frames();
      });

      await app.step("the tab strip", async () => {
        await awayFromTabs(app);
        const rest = await tabs(app);
        await app.screenshot(`${app.name}-tabs`);
        faults.push(...tabFaults("tabs at rest", rest));
        if (!rest[1].shown || rest[0].shown || rest[2].shown) faults.push(`tabs at rest: × shown ${rest.map((t) => t.shown)}`);
        if (!rest[2].cut) faults.push(`the long title is not cut with an ellipsis: ${JSON.stringify(rest[2])}`);

        await hover(app, "[data-tab-index='0']");
        const hovered = await tabs(app);
        await app.screenshot(`${app.name}-tabs-hover`);
        if (!hovered[0].shown || !hovered[0].reached) faults.push(`the hovered tab's × not there to click: ${JSON.stringify(hovered[0])}`);
        if (moved(rest, hovered)) faults.push(`tabs moved when a tab was hovered: ${JSON.stringify({ rest, hovered })}`);

        await awayFromTabs(app);
        await script(app, "document.querySelector(\"[data-tab-index='2'] [role=tab]\").focus()");
        const focused = await tabs(app);
        if (!focused[2].shown) faults.push("the focused tab's × not shown");
        if (moved(rest, focused)) faults.push(`tabs moved when a tab took the focus: ${JSON.stringify({ rest, focused })}`);
      });

      await app.step("the diff", async () => {
        await script(app, "document.querySelector(arguments[0] + ' button').click()", row(0));
        await app.waitFor("Open diff", () =>
          script(
            app,
            "const b = [...document.querySelectorAll('[data-workspace-id] button')].find((b) => b.textContent.startsWith('Open diff')); b?.click(); return !!b",
          ),
        );
        await app.waitFor("the diff drawn with both columns folded", () =>
          script(
            app,
            `return document.querySelector('[data-diff-area]')?.dataset.diffFile === 'src/app.js' &&
               !!document.querySelector('[data-diff-area] [data-row]') &&
               document.querySelectorAll('[data-diff-column][data-folded]').length === 2`,
          ),
        );
      });

      for (const theme of ["light", "dark"]) {
        await app.step(`the key hints in ${theme}`, async () => {
          await app.setTheme(theme);
          faults.push(...(await hintFaults(app, `${theme}, the selected row`, row(0))));
          await hover(app, `${row(1)} > div`);
          faults.push(...(await hintFaults(app, `${theme}, a hovered row`, row(1))));
          faults.push(...(await filterHintFaults(app, theme)));
          await app.screenshot(`${app.name}-${theme}-hint-hover`);
        });

        for (const { panel, button } of columns)
          await app.step(`${panel} opened in ${theme}`, async () => {
            await script(app, "document.querySelector(`[data-diff-column] button[aria-label='${arguments[0]}']`).click()", button);
            await app.waitFor(`${panel} over the diff`, () =>
              script(
                app,
                "const c = document.querySelector('[data-diff-column=' + arguments[0] + '] > div:last-child'); return !c.hidden && c.getBoundingClientRect().width > 100",
                panel,
              ),
            );
            await app.frames();
            faults.push(...edgeFaults(`${theme}, ${panel} opened`, await columnEdge(app, panel)));
            await app.screenshot(`${app.name}-${theme}-${panel}`);
            await app.driver.actions().sendKeys(Key.ESCAPE).perform();
            await app.waitFor(`${panel} folded again`, () =>
              script(app, "return document.querySelector('[data-diff-column=' + arguments[0] + '] > div:last-child').hidden", panel),
            );
          });
      }
      for (const figure of figures) t.diagnostic(figure);
      assert.deepEqual(faults, []);
    } finally {
      await app.close();
    }
  });
}
