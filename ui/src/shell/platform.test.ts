import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '$testing/fake-host';
import { fileManagerName, isLinux, isMac, isWindows, trashName } from './platform';

function browser(userAgent: string, platform: string, uaDataPlatform?: string) {
	vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent);
	vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
	if (uaDataPlatform !== undefined) {
		Object.defineProperty(navigator, 'userAgentData', { configurable: true, value: { platform: uaDataPlatform } });
	}
}

afterEach(() => {
	Reflect.deleteProperty(navigator, 'userAgentData');
});

const WEBKITGTK = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15';
const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/130 Safari/537.36';
const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 Version/17.5 Safari/605.1.15';
const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/130 Mobile Safari/537.36';

describe('platform probes', () => {
	it.each([
		{ name: 'the Linux desktop app', ua: WEBKITGTK, platform: 'Linux x86_64', host: false, want: [false, false, true, 'Files', 'Trash'] },
		{ name: 'the host saying Windows wins over the browser', ua: WEBKITGTK, platform: 'Linux x86_64', host: true, want: [true, false, false, 'File Explorer', 'Recycle Bin'] },
		{ name: 'a Windows browser', ua: WINDOWS, platform: 'Win32', want: [true, false, false, 'File Explorer', 'Recycle Bin'] },
		{ name: 'user-agent data naming Windows', ua: 'Mozilla/5.0', platform: '', uaData: 'Windows', want: [true, false, false, 'File Explorer', 'Recycle Bin'] },
		{ name: 'a Mac browser', ua: MAC, platform: 'MacIntel', want: [false, true, false, 'Finder', 'Trash'] },
		{ name: 'a Mac known only from the user agent', ua: MAC, platform: '', want: [false, true, false, 'Finder', 'Trash'] },
		{ name: 'an Android phone is not Linux', ua: ANDROID, platform: 'Linux armv8l', want: [false, false, false, 'Files', 'Trash'] }
	])('$name', ({ ua, platform, host, uaData, want }) => {
		browser(ua, platform, uaData);
		if (host !== undefined) installFakeHost({ isWindows: host });
		expect([isWindows(), isMac(), isLinux(), fileManagerName(), trashName()]).toEqual(want);
	});
});
