// Draws the fleet's report from the runs embedded as JSON in #fleet-data.
// Everything taken from the reports goes into the page as text, never markup.
(function () {
    'use strict';

    const errorList = document.getElementById('errors');
    function showError(text) {
        const li = document.createElement('li');
        li.textContent = text;
        errorList.appendChild(li);
        document.body.dataset.errors = String(errorList.children.length);
    }
    window.addEventListener('error', (e) => showError('script error: ' + e.message));

    const runs = JSON.parse(document.getElementById('fleet-data').textContent);
    const colors = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#17becf'];
    const dashes = [[], [8, 4], [2, 3], [12, 3, 2, 3], [4, 4]];
    const many = runs.length > 1;
    let expected = 0;
    let drawn = 0;

    function el(tag, text, cls) {
        const e = document.createElement(tag);
        if (text !== undefined && text !== null) e.textContent = String(text);
        if (cls) e.className = cls;
        return e;
    }
    function num(v) {
        return typeof v === 'number' && isFinite(v) ? v : null;
    }
    function fixed(v, digits) {
        return num(v) === null ? '-' : v.toFixed(digits);
    }
    function count(v) {
        return num(v) === null ? '-' : v.toLocaleString('en-US');
    }
    function runLabel(run, text) {
        return many ? run.name + ': ' + text : text;
    }
    function dashOf(r) {
        return dashes[r % dashes.length];
    }
    // A short stretch of line as the chart draws it: its colour and its dash
    // pattern, which is what tells overlaid runs apart.
    // The SVG namespace as the parser gives it: the page spells out no URL.
    const svgNs = (() => {
        const holder = document.createElement('div');
        holder.innerHTML = '<svg></svg>';
        return holder.firstChild.namespaceURI;
    })();
    function swatch(color, dash) {
        const svg = document.createElementNS(svgNs, 'svg');
        svg.setAttribute('class', 'swatch');
        svg.setAttribute('data-dash', dash.join(' '));
        svg.setAttribute('width', '32');
        svg.setAttribute('height', '10');
        svg.setAttribute('aria-hidden', 'true');
        const line = document.createElementNS(svgNs, 'line');
        line.setAttribute('x1', '1');
        line.setAttribute('y1', '5');
        line.setAttribute('x2', '31');
        line.setAttribute('y2', '5');
        line.setAttribute('stroke', color);
        line.setAttribute('stroke-width', '2');
        if (dash.length) line.setAttribute('stroke-dasharray', dash.join(' '));
        svg.appendChild(line);
        return svg;
    }
    // A legend entry: the line's swatch, then its name.
    function seriesLabel(color, dash, text) {
        const span = el('span', null, 'series-label');
        span.appendChild(swatch(color, dash));
        span.appendChild(document.createTextNode(text));
        return span;
    }
    function start(run) {
        const r = run.report;
        if (num(r.started_at) !== null) return Math.floor(r.started_at);
        const s = Array.isArray(r.series) ? r.series : [];
        return s.length ? s[0].t : 0;
    }

    // Seconds since each run's start on one x axis, so that runs overlay.
    function timeTable(metrics) {
        let seconds = 0;
        for (const run of runs) {
            const s = Array.isArray(run.report.series) ? run.report.series : [];
            if (s.length) seconds = Math.max(seconds, s[s.length - 1].t - start(run) + 1);
        }
        const xs = Array.from({ length: seconds }, (_, i) => i);
        const data = [xs];
        const series = [{ label: 'seconds' }];
        runs.forEach((run, r) => {
            const t0 = start(run);
            const s = Array.isArray(run.report.series) ? run.report.series : [];
            metrics.forEach((m, k) => {
                const ys = new Array(seconds).fill(null);
                for (const sample of s) {
                    const i = sample.t - t0;
                    if (i >= 0 && i < seconds) ys[i] = num(m.value(sample));
                }
                data.push(ys);
                const color = colors[k % colors.length];
                series.push({
                    label: seriesLabel(color, dashOf(r), runLabel(run, m.label)),
                    scale: m.scale || 'y',
                    stroke: color,
                    dash: dashOf(r),
                    width: 1.5,
                    spanGaps: false,
                });
            });
        });
        return { data, series, seconds };
    }

    function chart(parent, title, table, opts) {
        const box = el('div', null, 'chart');
        box.appendChild(el('h3', title));
        parent.appendChild(box);
        expected += 1;
        let counted = false;
        const width = Math.max(420, Math.min(640, (document.body.clientWidth - 72) / 2));
        const axisList = opts.axes || [{ scale: 'y', label: opts.yLabel }];
        const axes = [{ label: opts.xLabel || 'seconds since start' }];
        for (const a of axisList)
            axes.push({ scale: a.scale, label: a.label, side: a.side || 3, size: 70, grid: { show: a.side !== 1 } });
        const scales = Object.assign({ x: { time: false } }, (opts.uplot || {}).scales || {});
        for (const a of axisList) if (!scales[a.scale]) scales[a.scale] = {};
        const marks = opts.marks ? opts.marks() : [];
        let rows = markRows(marks, width);
        const make = () => {
            const options = Object.assign(
                {
                    width: width,
                    height: 240 + rows * kMarkRow,
                    series: table.series,
                    axes: axes,
                    legend: { markers: { show: false } },
                    padding: [rows ? rows * kMarkRow + 8 : null, null, null, null],
                    hooks: {
                        draw: [
                            (u) => {
                                if (marks.length) {
                                    const needed = drawMarks(u, box, marks, rows);
                                    if (needed > rows) {
                                        // The estimate fell short: again with room for every row.
                                        rows = needed;
                                        queueMicrotask(() => {
                                            u.destroy();
                                            make();
                                        });
                                        return;
                                    }
                                }
                                if (!counted) {
                                    counted = true;
                                    describeAxes(u, box, title, axes);
                                    drawn += 1;
                                    if (drawn === expected) {
                                        // How long the page took to be read, parsed and drawn.
                                        document.body.dataset.drawnMs = String(Math.round(performance.now()));
                                        document.body.dataset.drawn = drawn + ' charts';
                                    }
                                }
                            },
                        ],
                    },
                },
                opts.uplot || {},
                { scales: scales }
            );
            new uPlot(options, table.data, box);
            if (opts.empty) {
                // A chart with nothing to draw would read as one that failed to.
                box.querySelector('.u-over').appendChild(el('p', opts.empty, 'empty'));
            }
        };
        make();
    }

    // The chart's value axes and their ranges, for a reader who cannot see them.
    function describeAxes(u, box, title, axes) {
        const described = [];
        const ranges = {};
        for (const a of axes.slice(1)) {
            const sc = u.scales[a.scale];
            if (!sc || num(sc.min) === null || num(sc.max) === null) continue;
            ranges[a.scale] = [sc.min, sc.max];
            described.push((a.side === 1 ? 'right' : 'left') + ' axis: ' + a.label + ', ' +
                count(sc.min) + ' to ' + count(sc.max));
        }
        box.dataset.axes = JSON.stringify(ranges);
        box.setAttribute('role', 'figure');
        box.setAttribute('aria-label', title + (described.length ? '. ' + described.join('; ') : ''));
    }

    // Where each run's ramp and the run itself ended: a vertical line through
    // the plot, labelled above it, so that the labels cover neither the data
    // nor the axes. A label that would touch another takes the next row.
    const kMarkRow = 13;
    const kMarkFont = '11px sans-serif';
    function markWidth(text) {
        const ctx = markWidth.ctx || (markWidth.ctx = document.createElement('canvas').getContext('2d'));
        ctx.font = kMarkFont;
        return ctx.measureText(text).width;
    }
    function runMarks(seconds) {
        const marks = [];
        runs.forEach((run, r) => {
            const ramp = num(run.report.ramp_seconds);
            const startAt = num(run.report.started_at);
            if (ramp !== null) {
                const offset = startAt === null ? 0 : startAt - Math.floor(startAt);
                marks.push({ at: ramp + offset, text: runLabel(run, 'ramp end'), dash: dashOf(r).length ? dashOf(r) : [3, 3], color: '#888' });
            }
            const s = Array.isArray(run.report.series) ? run.report.series : [];
            // The last sample is taken once the fleet has closed its own
            // links: the fall to zero there is the run's end, not a mass drop.
            if (s.length)
                marks.push({ at: s[s.length - 1].t - start(run), text: runLabel(run, 'run end, links closed'), dash: dashOf(r), color: '#333' });
        });
        for (const m of marks) m.at = Math.max(0, Math.min(Math.max(seconds - 1, 0), m.at));
        return marks;
    }
    // Rows from a rough layout before the chart exists (the plot about as
    // wide as the chart less its axes); drawMarks places them for real.
    function markRows(marks, width) {
        if (!marks.length) return 0;
        let last = 1;
        for (const m of marks) last = Math.max(last, m.at);
        const plotWidth = width - 90;
        const placed = layMarks(marks.map((m) => ({ x: (m.at / last) * plotWidth, w: markWidth(m.text) })), 0, plotWidth, Infinity);
        return Math.max(...placed.map((p) => p.row)) + 1;
    }
    // Each label beside its line (to its right, or to its left where the plot
    // ends), in the first row where it touches no label placed before it.
    function layMarks(items, left, right, maxRows) {
        const rows = [];
        return items.map((it) => {
            let x0 = it.x + 3;
            if (x0 + it.w > right) x0 = it.x - 3 - it.w;
            x0 = Math.max(left, x0);
            let row = 0;
            for (; row < maxRows - 1; row++) {
                const taken = rows[row] || [];
                if (!taken.some(([a, b]) => x0 < b + 6 && a < x0 + it.w + 6)) break;
            }
            (rows[row] || (rows[row] = [])).push([x0, x0 + it.w]);
            return { x0: x0, row: row };
        });
    }
    function drawMarks(u, box, marks, rows) {
        const ctx = u.ctx;
        const ratio = devicePixelRatio;
        const plot = {
            left: u.bbox.left / ratio,
            top: u.bbox.top / ratio,
            right: (u.bbox.left + u.bbox.width) / ratio,
            bottom: (u.bbox.top + u.bbox.height) / ratio,
        };
        const items = marks.map((m) => ({ x: u.valToPos(m.at, 'x') + plot.left, w: markWidth(m.text) }));
        const needed = Math.max(0, ...layMarks(items, plot.left, plot.right, Infinity).map((p) => p.row + 1));
        const placed = layMarks(items, plot.left, plot.right, rows);
        const shown = [];
        ctx.save();
        ctx.font = 11 * ratio + 'px sans-serif';
        // The axes leave their own alignment on the context.
        ctx.textAlign = 'left';
        ctx.textBaseline = 'alphabetic';
        marks.forEach((m, k) => {
            const x = items[k].x;
            if (!(x >= plot.left - 0.5 && x <= plot.right + 0.5)) return;
            ctx.strokeStyle = m.color;
            ctx.setLineDash(m.dash.map((d) => d * ratio));
            ctx.beginPath();
            ctx.moveTo(x * ratio, u.bbox.top);
            ctx.lineTo(x * ratio, u.bbox.top + u.bbox.height);
            ctx.stroke();
            const top = plot.top - 4 - (rows - placed[k].row) * kMarkRow;
            ctx.fillStyle = '#444';
            ctx.fillText(m.text, placed[k].x0 * ratio, (top + kMarkRow - 3) * ratio);
            shown.push({ text: m.text, left: placed[k].x0, top: top, right: placed[k].x0 + items[k].w, bottom: top + kMarkRow });
        });
        ctx.restore();
        box.dataset.plot = JSON.stringify(plot);
        box.dataset.marks = JSON.stringify(shown);
        return needed;
    }

    // The three latency histograms: non-empty buckets as points, both axes log.
    function histogramTable(key) {
        const values = new Set();
        for (const run of runs) for (const [ms] of run.latency[key]) values.add(ms);
        const xs = Array.from(values).sort((a, b) => a - b);
        const at = new Map(xs.map((x, i) => [x, i]));
        const data = [xs];
        const series = [{ label: 'ms' }];
        runs.forEach((run, r) => {
            const ys = new Array(xs.length).fill(null);
            for (const [ms, n] of run.latency[key]) ys[at.get(ms)] = n;
            data.push(ys);
            const color = colors[r % colors.length];
            const text = runLabel(run, 'count') + (run.latency[key].length ? '' : ' (no samples)');
            series.push({
                label: seriesLabel(color, dashOf(r), text),
                stroke: color,
                dash: dashOf(r),
                width: 1,
                spanGaps: true,
                points: { show: true, size: 4 },
            });
        });
        return { data, series };
    }

    function table(parent, head, rows) {
        const t = el('table', null, 'data');
        const thead = el('thead');
        const tr = el('tr');
        for (const h of head) tr.appendChild(el('th', h));
        thead.appendChild(tr);
        t.appendChild(thead);
        const tbody = el('tbody');
        for (const row of rows) {
            const r = el('tr');
            row.forEach((cell, i) => {
                if (cell && typeof cell === 'object') r.appendChild(el(i === 0 ? 'th' : 'td', cell.text, cell.cls));
                else r.appendChild(el(i === 0 ? 'th' : 'td', cell));
            });
            tbody.appendChild(r);
        }
        t.appendChild(tbody);
        parent.appendChild(t);
    }

    // The scenario's named messages: a chart of each over time, and a table.
    function drawMessages(charts, summary, names) {
        const messages = [];
        for (const run of runs) {
            const list = Array.isArray(run.report.messages) ? run.report.messages : [];
            for (const m of list) if (m && typeof m.name === 'string' && !messages.includes(m.name)) messages.push(m.name);
        }
        if (messages.length === 0) return;
        // A second's messages: a list by name (schema 2), or an object by name (1).
        const of = (s, name, key) => {
            const list = s.messages;
            const m = Array.isArray(list) ? list.find((x) => x && x.name === name)
                : list && typeof list === 'object' ? list[name] : undefined;
            return m ? m[key] : null;
        };
        const awaits = (name) => runs.some((run) => (Array.isArray(run.report.messages) ? run.report.messages : [])
            .some((m) => m && m.name === name && (m.expects === true || (m.latency_us && m.latency_us.count > 0))));
        for (const name of messages) {
            if (awaits(name))
                chart(charts, 'Message ' + name + ' latency (ms)', timeTable([
                    { label: name + ' answer p50', value: (s) => of(s, name, 'latency_p50_ms') },
                    { label: name + ' answer p99', value: (s) => of(s, name, 'latency_p99_ms') },
                ]), { yLabel: 'ms' });
            chart(charts, 'Message ' + name + ' per second', timeTable([
                { label: name + ' sent', value: (s) => of(s, name, 'sent') },
                { label: name + ' answered', value: (s) => of(s, name, 'answered') },
                { label: name + ' late', value: (s) => of(s, name, 'late') },
                { label: name + ' timed out', value: (s) => of(s, name, 'timed_out') },
                { label: name + ' not sent', value: (s) => of(s, name, 'not_sent') },
            ]), { yLabel: 'per second' });
        }
        const rows = [];
        for (const name of messages) {
            const find = (run) => (Array.isArray(run.report.messages) ? run.report.messages : []).find((m) => m && m.name === name) || {};
            for (const [label, key] of [['sent', 'sent'], ['answered', 'answered'], ['late', 'late'], ['timed out', 'timed_out'], ['not sent', 'not_sent'], ['pending at the end', 'pending']])
                rows.push([{ text: name + ', ' + label, cls: 'text' }, ...runs.map((run) => count(find(run)[key]))]);
            for (const [what, key] of [['answer', 'latency_us'], ['late answer', 'late_latency_us']])
                for (const p of ['p50', 'p99', 'max'])
                    rows.push([{ text: name + ', ' + what + ' ' + p + ' (ms)', cls: 'text' }, ...runs.map((run) => {
                        const h = find(run)[key] || {};
                        return h.count ? fixed(h[p] / 1000, 3) : '-';
                    })]);
        }
        table(summary, ['message', ...names], rows);
    }

    function draw() {
        const names = runs.map((r) => r.name);
        document.title = 'velkor-fleet report: ' + names.join(', ');
        // Which line is which run: each run's name beside its dash pattern.
        const header = document.getElementById('runs');
        header.textContent = many ? 'Runs overlaid: ' : 'Run: ' + names.join(', ');
        if (many) {
            runs.forEach((run, r) => {
                const key = el('span', null, 'run-key');
                key.appendChild(swatch('#444', dashOf(r)));
                key.appendChild(document.createTextNode(run.name));
                header.appendChild(key);
            });
        }

        // Which scenario each run ran: its file, or the command line's own.
        const scenarioOf = (run) => {
            const o = run.report.options;
            const file = o && typeof o === 'object' ? o['--scenario'] : undefined;
            return typeof file === 'string' ? file : "the command line's (no --scenario)";
        };
        document.getElementById('scenario').textContent = many
            ? 'Scenarios: ' + runs.map((run) => run.name + ': ' + scenarioOf(run)).join('; ')
            : 'Scenario: ' + scenarioOf(runs[0]);

        const charts = document.getElementById('charts');
        const overTime = [
            {
                title: 'Terminals over time',
                y: 'terminals',
                metrics: [
                    { label: 'logged in', value: (s) => s.logged_in },
                    { label: 'connecting', value: (s) => s.connecting },
                    { label: 'waiting to retry', value: (s) => s.waiting },
                ],
            },
            {
                title: 'Logins, drops, reconnects per second',
                y: 'per second',
                metrics: [
                    { label: 'logins', value: (s) => s.logins },
                    { label: 'drops', value: (s) => s.drops },
                    { label: 'reconnects', value: (s) => s.reconnects },
                    { label: 'failed connects', value: (s) => s.failed_connects },
                ],
            },
            {
                title: 'Bytes per second',
                // What the fleet sends is often a small part of what it
                // receives: on the same axis it would read as nothing.
                axes: [
                    { scale: 'y', label: 'bytes in per second' },
                    { scale: 'out', label: 'bytes out per second', side: 1 },
                ],
                metrics: [
                    { label: 'in (left axis)', value: (s) => s.bytes_in },
                    { label: 'out (right axis)', value: (s) => s.bytes_out, scale: 'out' },
                ],
            },
            {
                title: 'Latency per second (ms)',
                y: 'ms',
                metrics: [
                    { label: 'connect p50', value: (s) => s.connect_p50_ms },
                    { label: 'connect p99', value: (s) => s.connect_p99_ms },
                    { label: 'reply p50', value: (s) => s.reply_p50_ms },
                    { label: 'reply p99', value: (s) => s.reply_p99_ms },
                ],
            },
        ];
        for (const c of overTime) {
            const t = timeTable(c.metrics);
            chart(charts, c.title, t, { yLabel: c.y, axes: c.axes, marks: () => runMarks(t.seconds) });
        }

        const histograms = document.getElementById('histograms');
        const kinds = [
            ['connect', 'Connect latency'],
            ['first_byte', 'Login to first byte'],
            ['reply', 'Burst end to reply'],
        ];
        for (const [key, title] of kinds) {
            const empty = runs.every((run) => run.latency[key].length === 0);
            chart(histograms, title + ' (samples per 1/8 octave, log axes)', histogramTable(key), {
                xLabel: 'ms',
                yLabel: 'samples',
                empty: empty ? 'no samples' : null,
                uplot: { scales: { x: { time: false, distr: 3 }, y: { distr: 3 } } },
            });
        }

        const summary = document.getElementById('summary');
        const rows = [
            ['terminals', (r) => count(r.terminals)],
            ['device numbers', (r) => r.first + ' .. ' + r.last],
            ['shard', (r) => r.shard],
            ['run', (r) => (typeof r.run_id === 'string' && r.run_id ? { text: r.run_id, cls: 'text' } : '-')],
            ['seed', (r, run) => (typeof run.seed === 'string' ? run.seed : '-')],
            // A merge of what was not the whole of one run, or a run ended early: said.
            ['partial', (r) => (Array.isArray(r.partial) && r.partial.length ? { text: r.partial.join('; '), cls: 'text' } : '-')],
            ['ended early', (r) => (typeof r.aborted === 'string' && r.aborted ? { text: r.aborted, cls: 'text' } : '-')],
            ['started', (r) => (num(r.started_at) === null ? '-' : new Date(r.started_at * 1000).toISOString())],
            ['logged in at least once', (r) => count(r.logged_in_once)],
            ['peak logged in at once', (r) => count(r.peak_logged_in)],
            ['logins', (r) => count(r.logins)],
            ['failed connects', (r) => count(r.failed_connects)],
            ['drops', (r) => count(r.drops)],
            ['reconnects', (r) => count(r.reconnects)],
            ['bytes in', (r) => count(r.bytes_in)],
            ['bytes out', (r) => count(r.bytes_out)],
            ['replies sent', (r) => count(r.replies_sent)],
            ['not sent', (r) => count(r.not_sent)],
            ['frames found', (r) => count((r.frames || {}).found)],
            ['frames past the limit', (r) => count((r.frames || {}).oversized)],
            ['bytes in no frame', (r) => count((r.frames || {}).stray_bytes)],
            ['churn: left (close)', (r) => count((r.churn || {}).left_closed || 0)],
            ['churn: left (reset)', (r) => count((r.churn || {}).left_reset || 0)],
            ['churn: vanished', (r) => count((r.churn || {}).vanished || 0)],
            ['churn: came back', (r) => count((r.churn || {}).returned || 0)],
            ['churn: not back by the end', (r) => {
                const c = r.churn || {};
                return count((c.left_closed || 0) + (c.left_reset || 0) + (c.vanished || 0) - (c.returned || 0));
            }],
            ['ramp (s)', (r) => fixed(r.ramp_seconds, 3)],
            ['ramp CPU (s)', (r) => fixed(r.ramp_cpu_seconds, 3)],
        ];
        table(summary, ['', ...names], rows.map(([name, f]) => [name, ...runs.map((run) => f(run.report, run))]));
        const latencyRows = [];
        for (const [key, title] of kinds) {
            for (const p of ['count', 'p50', 'p95', 'p99', 'max']) {
                latencyRows.push([
                    title + (p === 'count' ? ', samples' : ', ' + p + ' (ms)'),
                    ...runs.map((run) => {
                        const h = (run.report.latency_us || {})[key] || {};
                        if (p === 'count') return count(h.count);
                        return h.count ? fixed(h[p] / 1000, 3) : '-';
                    }),
                ]);
            }
        }
        table(summary, ['latency', ...names], latencyRows);
        drawMessages(charts, summary, names);

        const options = document.getElementById('options');
        const keys = [];
        for (const run of runs) {
            const o = run.report.options;
            if (o && typeof o === 'object') for (const k of Object.keys(o)) if (!keys.includes(k)) keys.push(k);
        }
        if (keys.length === 0) options.appendChild(el('p', 'The reports do not name their options.', 'none'));
        else
            table(options, ['option', ...names], keys.map((k) => [k, ...runs.map((run) => {
                const o = run.report.options || {};
                const v = o[k];
                return v === undefined ? '-' : { text: typeof v === 'string' ? v : JSON.stringify(v), cls: 'text' };
            })]));

        const verdicts = document.getElementById('thresholds');
        let any = false;
        for (const run of runs) {
            const t = run.report.thresholds;
            if (!Array.isArray(t) || t.length === 0) continue;
            any = true;
            if (many) verdicts.appendChild(el('h3', run.name));
            table(verdicts, ['threshold', 'measured', 'verdict'], t.map((v) => [
                { text: v.text, cls: 'text' },
                num(v.measured) === null ? '-' : v.measured + (v.unit ? ' ' + v.unit : ''),
                v.pass === true ? { text: 'pass', cls: 'pass' } : { text: 'FAIL', cls: 'fail' },
            ]));
        }
        if (!any) verdicts.appendChild(el('p', 'No thresholds were given.', 'none'));
    }

    try {
        draw();
    } catch (e) {
        showError('script error: ' + (e && e.message ? e.message : String(e)));
    }
})();
