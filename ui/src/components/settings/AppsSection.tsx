import { useSettingsStore } from '../../stores/settings';
import { AddMenu, DragHandle, SettingsGroup, SettingsRow, TrashButton, buttonClass } from './blocks';
import { lineClass, useReorder } from './useReorder';

// The applications of "Open in", the first being the default. Every change stores the whole
// list; the core answers with the entries that are still there, named by their desktop files.
export function AppsSection() {
  const openers = useSettingsStore((s) => s.openers);
  const suggestions = useSettingsStore((s) => s.suggestions);
  const store = useSettingsStore.getState();
  const reorder = useReorder((from, to) => void store.moveOpener(from, to));
  const listed = new Set(openers.map((o) => o.path));

  return (
    <SettingsGroup
      title="Open workspaces in"
      footer="The first app is the default of the Open in button. The others stay one click away in its menu. Drag the handle to reorder."
    >
      {openers.length === 0 ? <SettingsRow label="No app yet" dimmed /> : null}
      {openers.map((o, i) => (
        <div
          key={o.path}
          ref={reorder.row(i)}
          data-opener={o.path}
          className={`${reorder.dragging === i ? 'opacity-40' : ''} ${lineClass(reorder.line(i))}`}
        >
          <SettingsRow label={o.name} hint={o.path} mono hintTitle={o.path} leading={<DragHandle {...reorder.handle(i)} />}>
            {i === 0 ? (
              <span className="font-annotation text-2xs tracking-widest text-zinc-500 uppercase">default</span>
            ) : (
              <button type="button" className={buttonClass} onClick={() => void store.makeDefault(o.path)}>
                Make default
              </button>
            )}
            <TrashButton label={`Remove ${o.name}`} onClick={() => void store.removeOpener(o.path)} />
          </SettingsRow>
        </div>
      ))}
      <SettingsRow label="Add an app">
        <AddMenu
          label="Add an app"
          choices={suggestions
            .filter((s) => !listed.has(s.path))
            .map((s) => ({ key: s.path, label: s.name, onSelect: () => void store.addOpener(s) }))}
          other={{ key: 'other', label: 'Other app…', onSelect: () => void store.addOtherApp() }}
        />
      </SettingsRow>
    </SettingsGroup>
  );
}
