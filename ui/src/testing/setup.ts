import { afterEach } from 'vitest';
import { uninstallFakeHost } from './fake-host';

// A host left over from one test would make the next one think it runs on the desktop.
afterEach(() => {
	uninstallFakeHost();
});
