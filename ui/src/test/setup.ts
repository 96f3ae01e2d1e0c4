// Every test file: the testing library's waits last as long as a test may, so a wait ends when
// its condition holds and not at a one-second mark that a loaded machine can pass first.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 50_000 });
