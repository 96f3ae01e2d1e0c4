// Links the page hands to the desktop: a web page or a mail address opens in the system's handler.

import { openUrl } from '../bridge';
import { errorToast } from '../stores/toasts';

// A failure is told in a toast titled `failure`.
export const openLink = (url: string, failure = 'Cannot open the link'): Promise<void> =>
  openUrl(url).then(() => {}, errorToast(failure));
