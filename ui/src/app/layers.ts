// The signed-in layout and the layers above it come in chunks of their own: the sign-in screen
// waits for none of them.

export type SignedInModule = typeof import('./SignedIn');

let signedIn: SignedInModule | null = null;
let loading: Promise<SignedInModule> | null = null;

export const loadSignedIn = (): Promise<SignedInModule> =>
  (loading ??= import('./SignedIn').then((m) => (signedIn = m)));
// The layout's module once it has been evaluated, so that a render can take it without waiting.
export const signedInLoaded = (): SignedInModule | null => signedIn;

export const loadDialogs = () => import('./Dialogs');
export const loadPalette = () => import('../components/CommandPalette');
