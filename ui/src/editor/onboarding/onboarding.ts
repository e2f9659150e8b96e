/**
 * The welcome dialog of a new installation: shown once, at the first start
 * of a program that has never been used (no stored sign-in, no local file
 * record), and again whenever the user asks from Help.
 *
 * A window driven by a test driver (`navigator.webdriver`) does not show it
 * at start unless its local storage asks for it: automated runs start in a
 * fresh home every time, and the welcome would stand in front of each one.
 */
import { writable, type Readable } from 'svelte/store';

export const ONBOARDING_SHOWN_KEY = 'desktop-onboarding-shown';
export const ONBOARDING_UNDER_AUTOMATION_KEY = 'desktop-onboarding-under-automation';

export type PriorUse = 'yes' | 'no' | 'unknown';

export interface OnboardingDeps {
	storage: () => Pick<Storage, 'getItem' | 'setItem'> | null;
	/** A stored sign-in session exists. */
	signedInBefore: () => boolean;
	/** The local files database holds any record. */
	hasLocalRecords: () => Promise<boolean>;
	automated: () => boolean;
}

export interface Onboarding {
	open: Readable<boolean>;
	/** Opened at the first start rather than from Help. */
	automatic: Readable<boolean>;
	/** Counts openings, so that a result of an earlier one is dropped. */
	epoch(): number;
	maybeShowOnboarding(alive: () => boolean): Promise<void>;
	openOnboardingFromHelp(): void;
	finishOnboarding(): void;
	/** Leaving the page closes the dialog without marking it shown. */
	close(): void;
}

export function createOnboarding(deps: OnboardingDeps): Onboarding {
	const open = writable(false);
	const automatic = writable(false);
	let isOpen = false;
	let openings = 0;

	function read(key: string): string | null {
		try {
			return deps.storage()?.getItem(key) ?? null;
		} catch {
			return null;
		}
	}
	function markShown(): void {
		try {
			deps.storage()?.setItem(ONBOARDING_SHOWN_KEY, 'true');
		} catch {
			// Shown again at the next start: harmless.
		}
	}
	function show(asAutomatic: boolean): void {
		openings++;
		isOpen = true;
		automatic.set(asAutomatic);
		open.set(true);
	}
	function hide(): void {
		isOpen = false;
		open.set(false);
	}

	async function priorUse(): Promise<PriorUse> {
		try {
			if (deps.signedInBefore()) return 'yes';
			return (await deps.hasLocalRecords()) ? 'yes' : 'no';
		} catch {
			return 'unknown';
		}
	}

	return {
		open: { subscribe: open.subscribe },
		automatic: { subscribe: automatic.subscribe },
		epoch: () => openings,
		async maybeShowOnboarding(alive) {
			if (read(ONBOARDING_SHOWN_KEY) === 'true') return;
			if (deps.automated() && read(ONBOARDING_UNDER_AUTOMATION_KEY) !== 'show') return;
			const answer = await priorUse();
			if (!alive()) return;
			if (answer === 'yes') markShown();
			else if (answer === 'no' && !isOpen) show(true);
		},
		openOnboardingFromHelp: () => show(false),
		finishOnboarding() {
			markShown();
			hide();
		},
		close: hide
	};
}
