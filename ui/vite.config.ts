import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [sveltekit()],
	build: {
		// Most of the build time is SvelteKit writing its output, which the
		// timing report then flags on every build.
		rolldownOptions: { checks: { bundlerTimings: false } }
	},
	// Component tests run in a DOM, so Svelte must resolve to its browser build
	// rather than the server one Node would pick.
	resolve: process.env.VITEST ? { conditions: ['browser'] } : {},
	test: {
		environment: 'happy-dom',
		include: ['src/**/*.test.ts'],
		// The DOM shim first: without it the sanitiser keeps what it should drop, and
		// a sanitiser test could pass on a DOM that does not sanitise.
		setupFiles: ['src/editor/test-dom-shim.ts', 'src/testing/setup.ts'],
		restoreMocks: true,
		// A guard against a hung test, not a speed check (those are benchmarks): the
		// seeded property tests take seconds when the machine is busy.
		testTimeout: 30_000
	}
});
