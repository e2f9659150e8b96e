import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { createOnboarding, ONBOARDING_SHOWN_KEY, ONBOARDING_UNDER_AUTOMATION_KEY } from './onboarding';

function harness(options: { stored?: Record<string, string>; signedIn?: boolean; records?: boolean | 'fails'; automated?: boolean } = {}) {
	const data = new Map(Object.entries(options.stored ?? {}));
	const onboarding = createOnboarding({
		storage: () => ({ getItem: (key) => data.get(key) ?? null, setItem: (key, value) => void data.set(key, value) }),
		signedInBefore: () => options.signedIn ?? false,
		hasLocalRecords: () => (options.records === 'fails' ? Promise.reject(new Error('db')) : Promise.resolve(options.records ?? false)),
		automated: () => options.automated ?? false
	});
	return { onboarding, data };
}

describe('the welcome at the first start', () => {
	it.each([
		{ name: 'a fresh installation sees it', options: {}, open: true, marked: false },
		{ name: 'a local file record means prior use: marked, not shown', options: { records: true }, open: false, marked: true },
		{ name: 'a stored sign-in means prior use', options: { signedIn: true }, open: false, marked: true },
		{ name: 'a failing database question neither shows nor marks', options: { records: 'fails' as const }, open: false, marked: false },
		{ name: 'once shown it never comes back', options: { stored: { [ONBOARDING_SHOWN_KEY]: 'true' } }, open: false, marked: true },
		{ name: 'a test driver does not meet it', options: { automated: true }, open: false, marked: false },
		{ name: 'unless its storage asks for it', options: { automated: true, stored: { [ONBOARDING_UNDER_AUTOMATION_KEY]: 'show' } }, open: true, marked: false }
	])('$name', async ({ options, open, marked }) => {
		const h = harness(options);
		await h.onboarding.maybeShowOnboarding(() => true);
		expect(get(h.onboarding.open)).toBe(open);
		expect(h.data.get(ONBOARDING_SHOWN_KEY) === 'true').toBe(marked);
		if (open) expect(get(h.onboarding.automatic)).toBe(true);
	});

	it('a caller gone before the answer changes nothing; finishing marks it shown', async () => {
		const h = harness();
		await h.onboarding.maybeShowOnboarding(() => false);
		expect(get(h.onboarding.open)).toBe(false);
		h.onboarding.openOnboardingFromHelp();
		expect([get(h.onboarding.open), get(h.onboarding.automatic)]).toEqual([true, false]);
		h.onboarding.finishOnboarding();
		expect([get(h.onboarding.open), h.data.get(ONBOARDING_SHOWN_KEY)]).toEqual([false, 'true']);
	});
});
