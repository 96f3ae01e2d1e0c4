import { useEffect } from 'react';
import { needState, needs, requirementGroups, usePrerequisitesStore, type Need } from '../../stores/prerequisites';
import { openLink } from '../../flows/links';
import { SettingsGroup, SettingsRow, buttonClass } from './blocks';

function NeedRow({ need }: { need: Need }) {
  const tools = usePrerequisitesStore((s) => s.tools);
  const { met, hint } = needState(need, tools);
  const link = need.link;
  return (
    <SettingsRow label={need.label} hint={hint} hintTitle={hint} mono={met === true}>
      {met === null ? null : met ? (
        <span className="text-[12px] text-green-700 dark:text-green-400">found</span>
      ) : (
        <>
          {link ? (
            <button
              type="button"
              className="text-[12px] text-signal-text hover:underline"
              onClick={() => void openLink(link)}
            >
              How to install
            </button>
          ) : null}
          <span
            className={`text-[12px] ${need.requirement === 'optional' ? 'text-quiet' : 'text-amber-700 dark:text-amber-400'}`}
          >
            missing
          </span>
        </>
      )}
    </SettingsRow>
  );
}

export function RequirementsSection() {
  const checking = usePrerequisitesStore((s) => s.checking);
  // Every showing checks again; a check under way is not started twice.
  useEffect(() => void usePrerequisitesStore.getState().check(), []);
  return (
    <>
      {requirementGroups.map((g) => (
        <SettingsGroup key={g.requirement} title={g.title} footer={g.footer ?? undefined}>
          {needs
            .filter((n) => n.requirement === g.requirement)
            .map((n) => (
              <NeedRow key={n.id} need={n} />
            ))}
        </SettingsGroup>
      ))}
      <div className="flex items-center justify-between gap-3 px-1">
        <p className="text-[12px] text-zinc-500">Looked up like the terminals do, with the startup files of Settings › Terminal.</p>
        <button
          type="button"
          className={buttonClass}
          disabled={checking}
          onClick={() => void usePrerequisitesStore.getState().check()}
        >
          {checking ? 'Checking…' : 'Check again'}
        </button>
      </div>
    </>
  );
}
