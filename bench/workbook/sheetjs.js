// The peer of the workbook reader benchmark: SheetJS (npm "xlsx") reads the
// same file with its formulas, and every cell's formula is touched, as the
// reader hands out every formula. Options leave out what the reader does not
// produce either (HTML, formatted text, styles).
//   node bench/workbook/sheetjs.js FILE [TIMES]
// TIMES reads the file that many times, for small files.
const XLSX = require('xlsx');

const path = process.argv[2];
const times = Math.max(1, parseInt(process.argv[3] || '1', 10));
const started = process.hrtime.bigint();
let formulas = 0;
let chars = 0;
for (let round = 0; round < times; ++round) {
  const workbook = XLSX.readFile(path, {cellFormula: true, cellHTML: false, cellText: false, cellNF: false,
                                        cellStyles: false, cellDates: false});
  for (const name of workbook.SheetNames) {
    const sheet = workbook.Sheets[name];
    for (const address in sheet) {
      if (address[0] === '!') continue;
      const f = sheet[address].f;
      if (f !== undefined) {
        ++formulas;
        chars += f.length;
      }
    }
  }
}
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
console.log(`sheetjs formulas=${formulas} chars=${chars} seconds=${seconds.toFixed(3)} ` +
            `formulas_per_s=${(formulas / seconds).toFixed(0)} max_rss_mb=${(process.resourceUsage().maxRSS / 1024).toFixed(1)}`);
