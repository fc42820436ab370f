// ESLint for the page (ui/) and its node tests (tests/js/). Run by the ctest test lint.eslint
// (label js); `npx eslint --fix` applies the fixable rules.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    ignores: ['build/**', 'node_modules/**'],
  },
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
    },
    linterOptions: {
      reportUnusedDisableDirectives: 'error',
    },
    rules: {
      // Unused arguments name what a handler is given; unused variables are mistakes.
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      // The page runs under a policy that allows scripts from its own origin only.
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'no-script-url': 'error',
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'no-var': 'error',
      'prefer-const': 'error',
      'object-shorthand': ['error', 'properties'],
      'no-useless-rename': 'error',
      'no-duplicate-imports': 'error',
      'no-self-compare': 'error',
      'no-template-curly-in-string': 'error',
      'no-unreachable-loop': 'error',
      'no-shadow': 'error',
      curly: ['error', 'multi-line'],
      'no-lonely-if': 'error',
      'no-else-return': 'error',
      'no-unneeded-ternary': 'error',
      'no-useless-concat': 'error',
      'dot-notation': 'error',
      'prefer-object-spread': 'error',
      'prefer-arrow-callback': 'error',
      'consistent-return': 'error',
      'array-callback-return': 'error',
      'default-case-last': 'error',
      'no-return-assign': 'error',
      'no-sequences': 'error',
      radix: 'error',
      'no-alert': 'error',
    },
  },
  {
    files: ['ui/app/**/*.js'],
    languageOptions: { globals: { ...globals.browser } },
    rules: {
      'no-console': 'error',
      // Browser globals that a missing declaration would silently turn into.
      'no-restricted-globals': ['error', 'event', 'name', 'status', 'length', 'top', 'parent', 'self'],
    },
  },
  {
    files: ['ui/audio-worker/**/*.js'],
    languageOptions: { globals: { ...globals.worker } },
  },
  {
    // The tests run in node with jsdom's window and document made global (support/dom.js).
    files: ['tests/js/**/*.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ['eslint.config.js'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    files: ['**/*.cjs'],
    languageOptions: { sourceType: 'commonjs', globals: { ...globals.node } },
  },
];
