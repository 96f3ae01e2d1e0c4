// The project's pages, one chunk fetched when first shown.
export { ProjectPage } from './ProjectPage';
export { ProjectSettings } from './ProjectSettings';
