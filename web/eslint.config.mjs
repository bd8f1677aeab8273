// eslint.config.mjs: the checks of the pages' and the tests' JavaScript.
import js from '@eslint/js';

const browser = {
  window: 'readonly', document: 'readonly', location: 'readonly', URL: 'readonly', URLSearchParams: 'readonly',
  Worker: 'readonly', Node: 'readonly', TextDecoder: 'readonly', fetch: 'readonly', createImageBitmap: 'readonly',
  Image: 'readonly', performance: 'readonly', console: 'readonly', DataTransfer: 'readonly', File: 'readonly',
  DragEvent: 'readonly', navigator: 'readonly', Navigator: 'readonly', OffscreenCanvas: 'readonly',
  Blob: 'readonly', setTimeout: 'readonly',
};
const worker = { ...browser, postMessage: 'readonly', onmessage: 'writable', importScripts: 'readonly', createTarn: 'readonly' };
// What site.js gives the page and the worker.
const site = { siteUrl: 'readonly', namedUrl: 'readonly', offSite: 'readonly', fetchFromSite: 'readonly' };
const node = { process: 'readonly', Buffer: 'readonly', console: 'readonly', URL: 'readonly', setTimeout: 'readonly' };

export default [
  { ignores: ['node_modules/'] },
  js.configs.recommended,
  { files: ['site.js'], languageOptions: { sourceType: 'script', globals: browser } },
  { files: ['viewer.js'], languageOptions: { sourceType: 'script', globals: { ...browser, ...site } } },
  { files: ['worker.js'], languageOptions: { sourceType: 'script', globals: { ...worker, ...site } } },
  { files: ['**/*.mjs'], languageOptions: { sourceType: 'module', globals: { ...node, ...browser } } },
];
