import { describe, expect, it } from 'vitest';
import { missingNeeds, needState, needs } from './prerequisites';

const need = (id: string) => needs.find((n) => n.id === id)!;
const found = (...ids: string[]) =>
  ['claude', 'codex', 'git', 'jq', 'python3', 'herd', 'mysql', 'psql', 'gh'].map((id) => ({
    id,
    path: ids.includes(id) ? `/usr/bin/${id}` : null,
  }));

describe('needs', () => {
  it.each([
    { what: 'codex only', id: 'agent', tools: found('codex'), met: true, hint: 'Codex /usr/bin/codex' },
    { what: 'both agents', id: 'agent', tools: found('claude', 'codex'), met: true, hint: 'Claude Code /usr/bin/claude · Codex /usr/bin/codex' },
    {
      what: 'no gh',
      id: 'gh',
      tools: found('git'),
      met: false,
      hint: 'Opening pull requests. Run sudo apt install gh, then gh auth login.',
    },
    {
      what: 'before the first answer',
      id: 'json',
      tools: null,
      met: null,
      hint: 'Used by ws to provision the workspaces. Run sudo apt install jq, or sudo apt install python3 for Python 3.',
    },
  ])('$what: $id met $met', ({ id, tools, met, hint }) => {
    expect(needState(need(id), tools)).toEqual({ met, hint });
  });

  it('counts the Laravel needs as missing only with a Laravel project, and never the optional ones', () => {
    const tools = found('codex', 'git', 'python3');
    expect(missingNeeds(tools, false)).toEqual([]);
    expect(missingNeeds(tools, true).map((n) => n.id)).toEqual(['herd', 'database']);
    expect(missingNeeds(null, true)).toEqual([]);
  });

  it('names no macOS tool in its install texts, and links only the pages it has', () => {
    for (const n of needs) expect(n.install).not.toMatch(/brew|xcode-select|Homebrew|macOS/);
    expect(needs.filter((n) => n.link).map((n) => n.id)).toEqual(['agent', 'herd', 'gh']);
  });
});
