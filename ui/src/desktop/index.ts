export {
	BRIDGE_FAILURE,
	NOT_DESKTOP,
	createChannel,
	errorMessage,
	hostIsWindows,
	invokeCommand,
	invokeRaw,
	isDesktop,
	isHostErrorRecord,
	launchInfo,
	listen,
	logCspViolation,
	quitAck,
	quitWithoutSaving,
	setWindowCloseGuard,
	takePendingOpenFiles,
	toHostError
} from './bridge';
export type {
	CommandResult,
	HostChannel,
	HostError,
	HostErrorRecord,
	PellimarLaunch
} from './bridge';
export {
	createWindowHelpers,
	focusWindow,
	loadWindowApi,
	preloadWindowApi,
	setNativeWindowTheme
} from './window-api';
export type { NativeTheme, WindowApi, WindowHelpers } from './window-api';
export { createCloseGuard, ensureCloseRequestedListener, setCloseGuard } from './close-guard';
export type { CloseGuard, CloseGuardDeps } from './close-guard';
export type { CloseRequestedEvent, CloseRequestedHandler } from './close-request';
export { CSP_REPORT_LIMIT, installCspViolationLogger } from './csp-reporter';
