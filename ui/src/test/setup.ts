// Every test file: the testing library's waits last as long as a test may, so a wait ends when
// its condition holds and not at a one-second mark that a loaded machine can pass first.
import { configure } from '@testing-library/react';
import { TEST_LIMIT_MS } from './limits';

configure({ asyncUtilTimeout: TEST_LIMIT_MS });
