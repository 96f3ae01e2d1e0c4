export * from './commands';
export * from './channel';
export * from './errors';
export * from './events';
export * from './shell';
export * from './types';
export { installErrorReports } from './errorReports';
export { inShell, setTransport, type Transport, type Unlisten } from './transport';
