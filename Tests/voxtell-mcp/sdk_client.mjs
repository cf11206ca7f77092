// The reference MCP client (the official TypeScript SDK) drives voxtell-mcp in the handshake
// revisions and in the stateless one: connect, list the tools, call them.
//   node sdk_client.mjs SERVER NPM_DIR
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [server, npmDir] = process.argv.slice(2);
const require = createRequire(join(npmDir, 'package.json'));
const { Client } = require('@modelcontextprotocol/client');
const { StdioClientTransport } = require('@modelcontextprotocol/client/stdio');

// A home of its own: both switches on and one note, written as the application writes them.
const home = mkdtempSync(join(tmpdir(), 'voxtell-sdk-'));
mkdirSync(join(home, '.config'), { recursive: true });
mkdirSync(join(home, '.local/share/Voxtell'), { recursive: true });
writeFileSync(join(home, '.config/com.tarvick.voxtell.json'), JSON.stringify({ mcpEnabled: true, mcpVideoEnabled: true }, null, 2));
writeFileSync(join(home, '.local/share/Voxtell/history.json'), JSON.stringify([
    { id: '6F1C1E0E-3A7B-4C55-9C1B-0D2B7F3E4A10', date: '2025-03-14T06:30:00Z', text: 'Купить молоко', duration: 2, source: 'note' },
], null, 2));
const env = { HOME: home, XDG_DATA_HOME: join(home, '.local/share'), XDG_CONFIG_HOME: join(home, '.config'), TZ: 'MSK-3', PATH: '/usr/bin:/bin' };

const eras = [
    { name: 'handshake', options: {}, version: '2025-11-25' },
    { name: 'stateless, pinned', options: { versionNegotiation: { mode: { pin: '2026-07-28' } } }, version: '2026-07-28' },
    { name: 'stateless, probed', options: { versionNegotiation: { mode: 'auto' } }, version: '2026-07-28' },
];

let passed = 0, failed = 0;
for (const era of eras) {
    const client = new Client({ name: 'voxtell-test', version: '1.0' }, era.options);
    try {
        await client.connect(new StdioClientTransport({ command: server, args: [], env, stderr: 'pipe' }));
        assert.equal(client.getNegotiatedProtocolVersion(), era.version);

        const { tools } = await client.listTools();
        assert.deepEqual(tools.map((t) => t.name), ['list_meetings', 'get_meeting', 'search', 'list_notes', 'recent_dictations',
            'youtube_search', 'youtube_video', 'youtube_frames', 'youtube_download_clip', 'youtube_wait',
            'transcribe_folder', 'transcribe_status']);
        assert.deepEqual(tools[1].inputSchema.required, ['id']);

        const notes = await client.callTool({ name: 'list_notes', arguments: {} });
        assert.deepEqual(notes.content, [{ type: 'text', text: '- 14 марта 2025, 09:30: Купить молоко' }]);
        assert.notEqual(notes.isError, true);

        // An empty query is an ordinary answer of the data tool, not a failure.
        const empty = await client.callTool({ name: 'search', arguments: { query: '' } });
        assert.notEqual(empty.isError, true);
        assert.equal(empty.content[0].text, 'Пустой запрос.');

        // A background tool answers on its own thread.
        const queue = await client.callTool({ name: 'transcribe_status', arguments: {} });
        assert.deepEqual(queue.content, [{ type: 'text', text: 'Заданий на расшифровку нет.' }]);
        assert.equal(queue.isError, false);

        const noQuery = await client.callTool({ name: 'youtube_search', arguments: { query: '' } });
        assert.equal(noQuery.isError, true);
        assert.equal(noQuery.content[0].text, 'Пустой запрос.');

        await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), (e) => e.code === -32602);
        if (era.version < '2026-07-28') await client.ping();
        console.log(`ok: ${era.name}`);
        passed++;
    } catch (e) {
        console.log(`FAILED: ${era.name}: ${e.stack ?? e}`);
        failed++;
    } finally {
        await client.close().catch(() => {});
    }
}
rmSync(home, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
