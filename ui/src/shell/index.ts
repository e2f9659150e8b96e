/** The page shell: start-up, routes support, notices, theme, dialogs, links and paths, zoom. */
export { default as CommandPalette } from './palette/CommandPalette.svelte';
export { default as ConfirmModal } from './ConfirmModal.svelte';
export { default as Footer } from './navbar/Footer.svelte';
export { default as Navbar } from './navbar/Navbar.svelte';
export { default as NotYetAvailable } from './NotYetAvailable.svelte';
export { default as ThemeToggle } from './ThemeToggle.svelte';
export { default as ToastHost } from './ToastHost.svelte';
export { default as WorkspaceLinks } from './WorkspaceLinks.svelte';
export { default as ZoomControl } from './ZoomControl.svelte';

export { cleanedAddress, isRecoveryParamSpent } from './address-cleanup';
export { lockBodyScroll, unlockBodyScroll } from './body-scroll';
export { clearCacheAndReload, deleteAllCaches, unregisterServiceWorkers } from './cache-reset';
export { isDynamicImportError, isNetworkFailure } from './chunk-error';
export { isChunkRecoveryRunning, startChunkRecovery } from './chunk-recovery';
export { LOADING_NEW_VERSION, handleClientError, installPreloadErrorListener } from './client-errors';
export {
	clearRememberedCloudRoute,
	consumeCloudReturnFlag,
	gotoCloudEntry,
	gotoCloudWorkspace,
	readRememberedCloudRoute,
	rememberCloudRoute
} from './cloud-return';
export { takeDesktopRedirect } from './desktop-redirect';
export {
	ARRIVAL_WINDOW_MS,
	ARRIVE_MS,
	LEAVE_MS,
	beginDocumentLeave,
	cancelDocumentTransition,
	documentOfPath,
	documentTransition,
	endDocumentArrival,
	handNavigationToTransitions,
	skipNextArrivalAnimation
} from './document-transition';
export type { DocumentIdentity, LeaveHandle, TransitionScope } from './document-transition';
export { carriesFiles, installFileDropGuard, isInsideEditor } from './drop-guard';
export { PRODUCT_NAME, documentTitle, errorPageText } from './error-text';
export { reportError, setErrorTracker } from './error-tracker';
export type { ErrorReportContext, ErrorTracker } from './error-tracker';
export { FIRST_CONTENT_EVENT, signalFirstContent } from './first-content';
export { fixedTooltip } from './fixed-tooltip';
export { focusableElements, isVisible, modalFocusTrap } from './focus-trap';
export type { FocusTrapOptions } from './focus-trap';
export { reportInitFailure } from './init-failure';
export {
	DEFAULT_ZOOM,
	MAX_ZOOM,
	MIN_ZOOM,
	ZOOM_STEP,
	applyInterfaceZoom,
	applyStoredZoom,
	clampZoom,
	installZoomShortcuts,
	interfaceZoom,
	resetZoom,
	setInterfaceZoom,
	zoomIn,
	zoomOut,
	zoomToPercent
} from './interface-zoom';
export {
	classifyLink,
	isRelativeLink,
	normalizeExternalUrl,
	openExternalLink,
	openLinkInPlace,
	siteOrigin,
	stripLink
} from './links';
export type { LinkClass } from './links';
export {
	displayFilePath,
	displayFolderPath,
	joinPath,
	keepLastSegments,
	normalizeWindowsPath,
	parentDirectory,
	relativeLinkPath,
	resolveRelativeLink,
	standaloneBreadcrumbSegments
} from './paths';
export type { BreadcrumbSegment } from './paths';
export { DESKTOP_SHELL, fileManagerName, isDesktop, isLinux, isMac, isWindows, trashName } from './platform';
export { GUIDE_SLUGS, PUBLIC_ROUTE_IDS, hasPersistedSession, isPublicPage } from './public-pages';
export { startShell } from './shell-start';
export { paletteShortcut } from './palette/palette-host';
export { TIER_LABELS, tierLabel } from './palette/command-registry';
export { CRASH_LOOP_HOME, CRASH_LOOP_MESSAGE, routePattern } from './crash-loop';
export type { CrashLoopNotice } from './crash-loop';
export { isOnline } from './online';
export { checkCrashLoopAtStart, isCrashLoopBreakerActive, pwaDiagnostics, startSessionServices } from './session-start';
export { THEME_COLORS, applyTheme, createThemeStore, readThemeChoice, resolveTheme, themeStore } from './theme-store';
export type { ResolvedTheme, ThemeChoice, ThemeStore } from './theme-store';
export { createToastStore, toastStore } from './toast-store';
export type { Toast, ToastAction, ToastState, ToastStore, ToastType } from './toast-store';
export { createUiStore, uiStore } from './ui-store';
export type { OrgLimitRecord, UiState, UiStore } from './ui-store';
