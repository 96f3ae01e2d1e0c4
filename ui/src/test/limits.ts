// The one limit of a test (vitest's testTimeout) and of every wait inside one: a wait ends when
// its condition holds, and only a test that hangs meets the limit. Generous, for a machine at
// load 16 on 8 cores.
export const TEST_LIMIT_MS = 120_000;

// For vi.waitFor, whose own default is one second.
export const untilTheTestsLimit = { timeout: TEST_LIMIT_MS } as const;
