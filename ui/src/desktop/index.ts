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
	quitAck,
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
