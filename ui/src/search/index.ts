/**
 * Local content search on the page: the query language, the front-matter
 * field index, the page's index and its upkeep, the search and its ranking,
 * and the sidebar's search box.
 */
export {
	SEARCH_KIND_FILTERS,
	applySuggestion,
	filterChipLabel,
	hasAnyFilter,
	parseFrontmatterFilters,
	parseKindFilters,
	parseSearchQuery,
	quoteSuggestedValue,
	removeFilterToken,
	suggestionContext
} from './query';
export type { FilterToken, FrontmatterFilter, ParsedQuery, SearchKindFilter, SearchKindId, SuggestionContext } from './query';
export { compareNameMatches, isNameBoundary, matchName } from './name-match';
export type { NameMatch, NameMatchTier } from './name-match';
export { FrontmatterFieldIndex, calendarDate } from './frontmatter-index';
export type { FieldStats } from './frontmatter-index';
export { LocalSearchIndex } from './search-index';
export { LocalSearchResetError, LOCAL_SEARCH_UNAVAILABLE, createSearchBackend } from './search-backend';
export { createIndexUpkeep } from './index-upkeep';
export { compareResults, createSearchEngine } from './search-engine';
export type { FileSearchResult, SearchResult, SearchTiming } from './search-engine';
export { SEARCH_DELAY_MS, createSearchSchedule } from './search-schedule';
export type { SearchScheduleDeps } from './search-schedule';
export { searchServiceFor } from './search-service';
export { jumpToQuery } from './jump-to-match';
export { searchHref } from './search-url';
export { default as SidebarSearch } from './SidebarSearch.svelte';
