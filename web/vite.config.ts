import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';

// The client is built into a folder of the C++ build, whose files become the app's resources
// "assets/web/…". Fixed file names: the server's entity tags keep browsers from refetching.
// PLENK_DEV_SERVER (e.g. http://127.0.0.1:7790) lets `vite` proxy the API to a running server;
// the page's origin stays the key text, since the proxy keeps the Host header.
const root = fileURLToPath(new URL('..', import.meta.url));
const devServer = process.env.PLENK_DEV_SERVER;
const proxied = ['/info', '/auth', '/api', '/file', '/uploads', '/data', '/link'];

export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  resolve: { alias: { '@assets': root + 'assets' } },
  server: {
    fs: { allow: [root] },
    proxy: devServer
      ? Object.fromEntries([
          ...proxied.map((p) => [p, { target: devServer }]),
          ['/ws', { target: devServer, ws: true }],
        ])
      : undefined,
  },
  build: {
    outDir: process.env.PLENK_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    assetsDir: '',
    target: 'es2020',
    modulePreload: false,
    rollupOptions: {
      // @noble's pure-call comments sit where Rollup cannot use them; nothing is lost.
      onwarn(warning, warn) {
        if (warning.code !== 'INVALID_ANNOTATION') warn(warning);
      },
      output: {
        entryFileNames: 'app.js',
        chunkFileNames: '[name].js',
        assetFileNames: 'app[extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    // The tests against a real server open the live channel with node's WebSocket (a flag on node 20).
    poolOptions: { forks: { execArgv: 'WebSocket' in globalThis ? [] : ['--experimental-websocket'] } },
  },
});
