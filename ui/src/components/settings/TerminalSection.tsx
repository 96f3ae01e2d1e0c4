import { terminalFonts, terminalPrefs } from '../../lib/settings';
import { useSettingsStore } from '../../stores/settings';
import { AddMenu, FlagCheck, Select, SettingsGroup, SettingsRow, TrashButton, write, type Choice } from './blocks';

const sizes = [11, 12, 13, 14, 15, 16, 18];
const lineHeights = ['1', '1.1', '1.2', '1.3', '1.4', '1.5'];

// A valid stored value the list does not offer (a size of 17) is shown as it is, not as the first.
const withCurrent = (choices: Choice[], current: Choice): Choice[] =>
  choices.some((c) => c.value === current.value) ? choices : [...choices, current];

export function TerminalSection() {
  const values = useSettingsStore((s) => s.values);
  const files = useSettingsStore((s) => s.startupFiles);
  const suggestions = useSettingsStore((s) => s.startupSuggestions);
  const store = useSettingsStore.getState();
  const prefs = terminalPrefs(values);
  const listed = new Set(files.map((f) => f.path));
  const px = (n: number) => ({ value: String(n), label: `${n} px` });

  return (
    <>
      <SettingsGroup
        title="Startup files"
        footer="Sourced before each command, in this order. Commands run in a login shell, which already reads ~/.zshenv, ~/.zprofile and ~/.zlogin but not ~/.zshrc, where Herd and nvm set their PATH."
      >
        {files.length === 0 ? <SettingsRow label="No file sourced" dimmed /> : null}
        {files.map((f) => (
          <SettingsRow
            key={f.path}
            label={<span className="selectable font-annotation text-[12px]">{f.path}</span>}
            hint={f.exists ? 'Found' : 'Not found, skipped'}
            hintTone={f.exists ? 'plain' : 'amber'}
          >
            <TrashButton label={`Remove ${f.path}`} onClick={() => void store.removeStartupFile(f.path)} />
          </SettingsRow>
        ))}
        <SettingsRow label="Add a file">
          <AddMenu
            label="Add a file"
            choices={suggestions
              .filter((s) => !listed.has(s.path))
              .map((s) => ({
                key: s.path,
                label: s.path,
                note: s.exists ? undefined : 'not found',
                onSelect: () => void store.addStartupFile(s.path),
              }))}
            other={{ key: 'other', label: 'Other file…', onSelect: () => void store.addOtherStartupFile() }}
          />
        </SettingsRow>
      </SettingsGroup>

      <SettingsGroup
        title="Commands"
        footer="Scripts run in a command tab of the workspace: npm, pnpm, yarn or bun depending on the lockfile, composer for composer.json."
      >
        <SettingsRow
          label="package.json and composer.json scripts"
          hint="Listed in the + menu of the tabs, next to the .vantorel commands"
        >
          <FlagCheck
            label="Show package.json and composer.json scripts"
            settingKey="package_scripts"
            checked={values.package_scripts !== '0'}
          />
        </SettingsRow>
      </SettingsGroup>

      <SettingsGroup
        title="Appearance"
        footer="The Vantorel Tavrick palette in light and dark: cold zinc, signal blue, softened red, green and amber. Shells and agents both draw from it."
      >
        <SettingsRow label="Theme">
          <Select
            label="Theme"
            value={prefs.theme}
            onChange={(v) => write('terminal_theme', v)}
            choices={[
              { value: 'system', label: 'Match the app' },
              { value: 'light', label: 'Light' },
              { value: 'dark', label: 'Dark' },
            ]}
          />
        </SettingsRow>
        <SettingsRow label="Claude Code" hint="Inject a matching theme at launch, or keep the one set in Claude">
          <Select
            label="Claude Code"
            value={prefs.claudeTheme}
            onChange={(v) => write('claude_theme', v)}
            choices={[
              { value: 'follow', label: 'Match the terminal' },
              { value: 'keep', label: "Keep Claude's setting" },
            ]}
          />
        </SettingsRow>
      </SettingsGroup>

      <SettingsGroup title="Text">
        <SettingsRow label="Font">
          <Select
            label="Font"
            value={prefs.fontFamily}
            onChange={(v) => write('terminal_font', v)}
            choices={withCurrent(terminalFonts, { value: prefs.fontFamily, label: prefs.fontFamily })}
          />
        </SettingsRow>
        <SettingsRow label="Size">
          <Select
            label="Size"
            value={String(prefs.fontSize)}
            onChange={(v) => write('terminal_font_size', v)}
            choices={withCurrent(sizes.map(px), px(prefs.fontSize))}
          />
        </SettingsRow>
        <SettingsRow label="Line height">
          <Select
            label="Line height"
            value={String(prefs.lineHeight)}
            onChange={(v) => write('terminal_line_height', v)}
            choices={withCurrent(
              lineHeights.map((h) => ({ value: h, label: h })),
              { value: String(prefs.lineHeight), label: String(prefs.lineHeight) },
            )}
          />
        </SettingsRow>
        <SettingsRow label="Cursor">
          <Select
            label="Cursor"
            value={prefs.cursorStyle}
            onChange={(v) => write('terminal_cursor', v)}
            choices={[
              { value: 'block', label: 'Block' },
              { value: 'bar', label: 'Bar' },
              { value: 'underline', label: 'Underline' },
            ]}
          />
        </SettingsRow>
      </SettingsGroup>

      <SettingsGroup
        title="Tabs"
        footer="A name you type on a tab always wins. Switch the suggestion off to keep the tab names short."
      >
        <SettingsRow label="Agent tab name" hint="The agent gives each conversation a title after its first reply">
          <Select
            label="Agent tab name"
            value={values.tab_claude_titles === 'off' ? 'off' : 'on'}
            onChange={(v) => write('tab_claude_titles', v)}
            choices={[
              { value: 'on', label: 'Title suggested by the agent' },
              { value: 'off', label: 'Default name only' },
            ]}
          />
        </SettingsRow>
      </SettingsGroup>
    </>
  );
}
