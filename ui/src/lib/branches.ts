// Branch names a new workspace may take, and how a name splits into a prefix and the rest.

// The reason git or the workspace tool would refuse a branch name, or null for a good one.
export function validateBranch(branch: string): string | null {
  if (branch === '') return 'Branch name is required';
  if (/\s/.test(branch)) return 'No spaces allowed';
  if (!/^[A-Za-z0-9][A-Za-z0-9._/-]*$/.test(branch)) return 'Only letters, digits, / - _ and .';
  if (branch.includes('..') || branch.includes('//') || /(\/|\.|\.lock)$/.test(branch)) return 'Invalid git branch name';
  return null;
}

// "pr:123" names a pull request; the tool takes that pull request's branch.
const isPullRequestName = (name: string) => /^pr:\d+$/.test(name);

// A branch whose first segment is one of the prefixes splits there; any other keeps no prefix.
export function splitBranch(branch: string, prefixes: readonly string[]): { prefix: string | null; name: string } {
  const slash = branch.indexOf('/');
  if (slash > 0 && prefixes.includes(branch.slice(0, slash))) {
    return { prefix: branch.slice(0, slash), name: branch.slice(slash + 1) };
  }
  return { prefix: null, name: branch };
}

// The branch a prefix and a typed name give, with the reason it is refused (null when it is not).
export function composeBranch(prefix: string | null, name: string): { branch: string; error: string | null } {
  if (isPullRequestName(name)) return { branch: name, error: null };
  const branch = prefix ? `${prefix}/${name}` : name;
  return { branch, error: name === '' ? 'Branch name is required' : validateBranch(branch) };
}
