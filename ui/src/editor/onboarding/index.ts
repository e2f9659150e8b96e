/** The page's one welcome dialog, bound to local storage, the sign-in session and the local files database. */
import { hasPersistedSession } from '../../shell/public-pages';
import { localFilesDb } from '../../local/database/local-files-db';
import { createOnboarding } from './onboarding';

export { ONBOARDING_SHOWN_KEY, ONBOARDING_UNDER_AUTOMATION_KEY } from './onboarding';

export const onboarding = createOnboarding({
	storage: () => {
		try {
			return typeof localStorage === 'undefined' ? null : localStorage;
		} catch {
			return null;
		}
	},
	signedInBefore: () => hasPersistedSession(),
	hasLocalRecords: () => localFilesDb.hasAnyRecords(),
	automated: () => typeof navigator !== 'undefined' && navigator.webdriver === true
});

export const { maybeShowOnboarding, openOnboardingFromHelp, finishOnboarding } = onboarding;
