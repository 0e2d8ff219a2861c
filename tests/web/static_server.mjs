// A small static file server for the web tests: GET and HEAD of files under one folder, on
// 127.0.0.1 and a free port. Nothing outside the folder is served.
import { createReadStream } from "node:fs";
import { stat } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, resolve, sep } from "node:path";

const kTypes = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".wasm": "application/wasm",
    ".txt": "text/plain; charset=utf-8",
    ".png": "image/png",
};

export async function serveFolder(folder) {
    const root = resolve(folder);
    const server = createServer(async (request, response) => {
        const fail = (status) => response.writeHead(status).end();
        if (request.method !== "GET" && request.method !== "HEAD") {
            return fail(405);
        }
        let path;
        try {
            path = decodeURIComponent(new URL(request.url, "http://localhost").pathname);
        } catch {
            return fail(400);
        }
        let file = resolve(join(root, path));
        if (file !== root && !file.startsWith(root + sep)) {
            return fail(403);
        }
        try {
            if ((await stat(file)).isDirectory()) {
                file = join(file, "index.html");
            }
            const size = (await stat(file)).size;
            response.writeHead(200, {
                "Content-Type": kTypes[extname(file)] ?? "application/octet-stream",
                "Content-Length": size,
                "Cache-Control": "no-store",
            });
            if (request.method === "HEAD") {
                return response.end();
            }
            createReadStream(file).pipe(response);
        } catch {
            fail(404);
        }
    });
    await new Promise((done) => server.listen(0, "127.0.0.1", done));
    return {
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((done) => server.close(done)),
    };
}
