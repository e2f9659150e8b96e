import type { ParamMatcher } from '@sveltejs/kit';
import { GUIDE_SLUGS } from '../shell/public-pages';

export const match: ParamMatcher = (param) => GUIDE_SLUGS.includes(param);
