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
const node = { process: 'readonly', Buffer: 'readonly', console: 'readonly', URL: 'readonly', setTimeout: 'readonly' };

export default [
  { ignores: ['node_modules/'] },
  js.configs.recommended,
  { files: ['viewer.js'], languageOptions: { sourceType: 'script', globals: browser } },
  { files: ['worker.js'], languageOptions: { sourceType: 'script', globals: worker } },
  { files: ['**/*.mjs'], languageOptions: { sourceType: 'module', globals: { ...node, ...browser } } },
];
