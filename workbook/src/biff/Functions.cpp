// The built-in function table of the binary formats. Numbers 0 to 367 are
// shared by BIFF5, BIFF8 and BIFF12; 368 on came with BIFF12. Gaps are
// numbers no function has. Newer functions than a format knows are stored as
// calls to a name ("_xlfn.IFS") rather than by number.

#include "Functions.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace ftok::workbook::detail::biff {

namespace {

// Turns the numbers that stored formulas use for built-in functions and macro-sheet commands into
// names and argument counts. Functions sit in a dense table where the position is the number, so
// finding one is a bounds check and an index. Commands have large gaps between their numbers, so
// they sit in a sorted table that is searched by halving. Both lookups answer a number they do not
// know with a blank FunctionInfo instead of an error, which leaves the decision to the caller. The
// tables are constants; the one thing built at run time is the list of command numbers, made on
// the first request.
constexpr std::array<FunctionInfo, 485> kFunctions{{
    {u"COUNT", -1},  // 0
    {u"IF", -1},  // 1
    {u"ISNA", 1},  // 2
    {u"ISERROR", 1},  // 3
    {u"SUM", -1},  // 4
    {u"AVERAGE", -1},  // 5
    {u"MIN", -1},  // 6
    {u"MAX", -1},  // 7
    {u"ROW", -1},  // 8
    {u"COLUMN", -1},  // 9
    {u"NA", 0},  // 10
    {u"NPV", -1},  // 11
    {u"STDEV", -1},  // 12
    {u"DOLLAR", -1},  // 13
    {u"FIXED", -1},  // 14
    {u"SIN", 1},  // 15
    {u"COS", 1},  // 16
    {u"TAN", 1},  // 17
    {u"ATAN", 1},  // 18
    {u"PI", 0},  // 19
    {u"SQRT", 1},  // 20
    {u"EXP", 1},  // 21
    {u"LN", 1},  // 22
    {u"LOG10", 1},  // 23
    {u"ABS", 1},  // 24
    {u"INT", 1},  // 25
    {u"SIGN", 1},  // 26
    {u"ROUND", 2},  // 27
    {u"LOOKUP", -1},  // 28
    {u"INDEX", -1},  // 29
    {u"REPT", 2},  // 30
    {u"MID", 3},  // 31
    {u"LEN", 1},  // 32
    {u"VALUE", 1},  // 33
    {u"TRUE", 0},  // 34
    {u"FALSE", 0},  // 35
    {u"AND", -1},  // 36
    {u"OR", -1},  // 37
    {u"NOT", 1},  // 38
    {u"MOD", 2},  // 39
    {u"DCOUNT", 3},  // 40
    {u"DSUM", 3},  // 41
    {u"DAVERAGE", 3},  // 42
    {u"DMIN", 3},  // 43
    {u"DMAX", 3},  // 44
    {u"DSTDEV", 3},  // 45
    {u"VAR", -1},  // 46
    {u"DVAR", 3},  // 47
    {u"TEXT", 2},  // 48
    {u"LINEST", -1},  // 49
    {u"TREND", -1},  // 50
    {u"LOGEST", -1},  // 51
    {u"GROWTH", -1},  // 52
    {u"GOTO", 1},  // 53
    {u"HALT", -1},  // 54
    {u"RETURN", -1},  // 55
    {u"PV", -1},  // 56
    {u"FV", -1},  // 57
    {u"NPER", -1},  // 58
    {u"PMT", -1},  // 59
    {u"RATE", -1},  // 60
    {u"MIRR", 3},  // 61
    {u"IRR", -1},  // 62
    {u"RAND", 0},  // 63
    {u"MATCH", -1},  // 64
    {u"DATE", 3},  // 65
    {u"TIME", 3},  // 66
    {u"DAY", 1},  // 67
    {u"MONTH", 1},  // 68
    {u"YEAR", 1},  // 69
    {u"WEEKDAY", -1},  // 70
    {u"HOUR", 1},  // 71
    {u"MINUTE", 1},  // 72
    {u"SECOND", 1},  // 73
    {u"NOW", 0},  // 74
    {u"AREAS", 1},  // 75
    {u"ROWS", 1},  // 76
    {u"COLUMNS", 1},  // 77
    {u"OFFSET", -1},  // 78
    {u"ABSREF", 2},  // 79
    {u"RELREF", 2},  // 80
    {u"ARGUMENT", -1},  // 81
    {u"SEARCH", -1},  // 82
    {u"TRANSPOSE", 1},  // 83
    {u"ERROR", 0},  // 84: variable, but some writers (Gnumeric) store an unreadable formula as ERROR()
    {u"STEP", 0},  // 85
    {u"TYPE", 1},  // 86
    {u"ECHO", -1},  // 87
    {u"SET.NAME", -1},  // 88
    {u"CALLER", 0},  // 89
    {u"DEREF", 1},  // 90
    {u"WINDOWS", -1},  // 91
    {u"SERIES", -1},  // 92
    {u"DOCUMENTS", -1},  // 93
    {u"ACTIVE.CELL", 0},  // 94
    {u"SELECTION", 0},  // 95
    {u"RESULT", -1},  // 96
    {u"ATAN2", 2},  // 97
    {u"ASIN", 1},  // 98
    {u"ACOS", 1},  // 99
    {u"CHOOSE", -1},  // 100
    {u"HLOOKUP", -1},  // 101
    {u"VLOOKUP", -1},  // 102
    {u"LINKS", -1},  // 103
    {u"INPUT", -1},  // 104
    {u"ISREF", 1},  // 105
    {u"GET.FORMULA", 1},  // 106
    {u"GET.NAME", -1},  // 107
    {u"SET.VALUE", 2},  // 108
    {u"LOG", -1},  // 109
    {u"EXEC", -1},  // 110
    {u"CHAR", 1},  // 111
    {u"LOWER", 1},  // 112
    {u"UPPER", 1},  // 113
    {u"PROPER", 1},  // 114
    {u"LEFT", -1},  // 115
    {u"RIGHT", -1},  // 116
    {u"EXACT", 2},  // 117
    {u"TRIM", 1},  // 118
    {u"REPLACE", 4},  // 119
    {u"SUBSTITUTE", -1},  // 120
    {u"CODE", 1},  // 121
    {u"NAMES", -1},  // 122
    {u"DIRECTORY", -1},  // 123
    {u"FIND", -1},  // 124
    {u"CELL", -1},  // 125
    {u"ISERR", 1},  // 126
    {u"ISTEXT", 1},  // 127
    {u"ISNUMBER", 1},  // 128
    {u"ISBLANK", 1},  // 129
    {u"T", 1},  // 130
    {u"N", 1},  // 131
    {u"FOPEN", -1},  // 132
    {u"FCLOSE", 1},  // 133
    {u"FSIZE", 1},  // 134
    {u"FREADLN", 1},  // 135
    {u"FREAD", 2},  // 136
    {u"FWRITELN", 2},  // 137
    {u"FWRITE", 2},  // 138
    {u"FPOS", -1},  // 139
    {u"DATEVALUE", 1},  // 140
    {u"TIMEVALUE", 1},  // 141
    {u"SLN", 3},  // 142
    {u"SYD", 4},  // 143
    {u"DDB", -1},  // 144
    {u"GET.DEF", -1},  // 145
    {u"REFTEXT", -1},  // 146
    {u"TEXTREF", -1},  // 147
    {u"INDIRECT", -1},  // 148
    {u"REGISTER", -1},  // 149
    {u"CALL", -1},  // 150
    {u"ADD.BAR", -1},  // 151
    {u"ADD.MENU", -1},  // 152
    {u"ADD.COMMAND", -1},  // 153
    {u"ENABLE.COMMAND", -1},  // 154
    {u"CHECK.COMMAND", -1},  // 155
    {u"RENAME.COMMAND", -1},  // 156
    {u"SHOW.BAR", -1},  // 157
    {u"DELETE.MENU", -1},  // 158
    {u"DELETE.COMMAND", -1},  // 159
    {u"GET.CHART.ITEM", -1},  // 160
    {u"DIALOG.BOX", 1},  // 161
    {u"CLEAN", 1},  // 162
    {u"MDETERM", 1},  // 163
    {u"MINVERSE", 1},  // 164
    {u"MMULT", 2},  // 165
    {u"FILES", -1},  // 166
    {u"IPMT", -1},  // 167
    {u"PPMT", -1},  // 168
    {u"COUNTA", -1},  // 169
    {u"CANCEL.KEY", -1},  // 170
    {u"FOR", -1},  // 171
    {u"WHILE", 1},  // 172
    {u"BREAK", 0},  // 173
    {u"NEXT", 0},  // 174
    {u"INITIATE", 2},  // 175
    {u"REQUEST", 2},  // 176
    {u"POKE", 3},  // 177
    {u"EXECUTE", 2},  // 178
    {u"TERMINATE", 1},  // 179
    {u"RESTART", -1},  // 180
    {u"HELP", -1},  // 181
    {u"GET.BAR", -1},  // 182
    {u"PRODUCT", -1},  // 183
    {u"FACT", 1},  // 184
    {u"GET.CELL", -1},  // 185
    {u"GET.WORKSPACE", 1},  // 186
    {u"GET.WINDOW", -1},  // 187
    {u"GET.DOCUMENT", -1},  // 188
    {u"DPRODUCT", 3},  // 189
    {u"ISNONTEXT", 1},  // 190
    {u"GET.NOTE", -1},  // 191
    {u"NOTE", -1},  // 192
    {u"STDEVP", -1},  // 193
    {u"VARP", -1},  // 194
    {u"DSTDEVP", 3},  // 195
    {u"DVARP", 3},  // 196
    {u"TRUNC", -1},  // 197
    {u"ISLOGICAL", 1},  // 198
    {u"DCOUNTA", 3},  // 199
    {u"DELETE.BAR", 1},  // 200
    {u"UNREGISTER", 1},  // 201
    {},  // 202
    {},  // 203
    {u"USDOLLAR", -1},  // 204
    {u"FINDB", -1},  // 205
    {u"SEARCHB", -1},  // 206
    {u"REPLACEB", 4},  // 207
    {u"LEFTB", -1},  // 208
    {u"RIGHTB", -1},  // 209
    {u"MIDB", 3},  // 210
    {u"LENB", 1},  // 211
    {u"ROUNDUP", 2},  // 212
    {u"ROUNDDOWN", 2},  // 213
    {u"ASC", 1},  // 214
    {u"DBCS", 1},  // 215
    {u"RANK", -1},  // 216
    {},  // 217
    {},  // 218
    {u"ADDRESS", -1},  // 219
    {u"DAYS360", -1},  // 220
    {u"TODAY", 0},  // 221
    {u"VDB", -1},  // 222
    {u"ELSE", 0},  // 223
    {u"ELSE.IF", 1},  // 224
    {u"END.IF", 0},  // 225
    {u"FOR.CELL", -1},  // 226
    {u"MEDIAN", -1},  // 227
    {u"SUMPRODUCT", -1},  // 228
    {u"SINH", 1},  // 229
    {u"COSH", 1},  // 230
    {u"TANH", 1},  // 231
    {u"ASINH", 1},  // 232
    {u"ACOSH", 1},  // 233
    {u"ATANH", 1},  // 234
    {u"DGET", 3},  // 235
    {u"CREATE.OBJECT", -1},  // 236
    {u"VOLATILE", -1},  // 237
    {u"LAST.ERROR", 0},  // 238
    {u"CUSTOM.UNDO", -1},  // 239
    {u"CUSTOM.REPEAT", -1},  // 240
    {u"FORMULA.CONVERT", -1},  // 241
    {u"GET.LINK.INFO", -1},  // 242
    {u"TEXT.BOX", -1},  // 243
    {u"INFO", 1},  // 244
    {u"GROUP", 0},  // 245
    {u"GET.OBJECT", -1},  // 246
    {u"DB", -1},  // 247
    {u"PAUSE", -1},  // 248
    {},  // 249
    {},  // 250
    {u"RESUME", -1},  // 251
    {u"FREQUENCY", 2},  // 252
    {u"ADD.TOOLBAR", -1},  // 253
    {u"DELETE.TOOLBAR", -1},  // 254
    {},  // 255
    {u"RESET.TOOLBAR", 1},  // 256
    {u"EVALUATE", 1},  // 257
    {u"GET.TOOLBAR", -1},  // 258
    {u"GET.TOOL", -1},  // 259
    {u"SPELLING.CHECK", -1},  // 260
    {u"ERROR.TYPE", 1},  // 261
    {u"APP.TITLE", -1},  // 262
    {u"WINDOW.TITLE", -1},  // 263
    {u"SAVE.TOOLBAR", -1},  // 264
    {u"ENABLE.TOOL", 3},  // 265
    {u"PRESS.TOOL", 3},  // 266
    {u"REGISTER.ID", -1},  // 267
    {u"GET.WORKBOOK", -1},  // 268
    {u"AVEDEV", -1},  // 269
    {u"BETADIST", -1},  // 270
    {u"GAMMALN", 1},  // 271
    {u"BETAINV", -1},  // 272
    {u"BINOMDIST", 4},  // 273
    {u"CHIDIST", 2},  // 274
    {u"CHIINV", 2},  // 275
    {u"COMBIN", 2},  // 276
    {u"CONFIDENCE", 3},  // 277
    {u"CRITBINOM", 3},  // 278
    {u"EVEN", 1},  // 279
    {u"EXPONDIST", 3},  // 280
    {u"FDIST", 3},  // 281
    {u"FINV", 3},  // 282
    {u"FISHER", 1},  // 283
    {u"FISHERINV", 1},  // 284
    {u"FLOOR", 2},  // 285
    {u"GAMMADIST", 4},  // 286
    {u"GAMMAINV", 3},  // 287
    {u"CEILING", 2},  // 288
    {u"HYPGEOMDIST", 4},  // 289
    {u"LOGNORMDIST", 3},  // 290
    {u"LOGINV", 3},  // 291
    {u"NEGBINOMDIST", 3},  // 292
    {u"NORMDIST", 4},  // 293
    {u"NORMSDIST", 1},  // 294
    {u"NORMINV", 3},  // 295
    {u"NORMSINV", 1},  // 296
    {u"STANDARDIZE", 3},  // 297
    {u"ODD", 1},  // 298
    {u"PERMUT", 2},  // 299
    {u"POISSON", 3},  // 300
    {u"TDIST", 3},  // 301
    {u"WEIBULL", 4},  // 302
    {u"SUMXMY2", 2},  // 303
    {u"SUMX2MY2", 2},  // 304
    {u"SUMX2PY2", 2},  // 305
    {u"CHITEST", 2},  // 306
    {u"CORREL", 2},  // 307
    {u"COVAR", 2},  // 308
    {u"FORECAST", 3},  // 309
    {u"FTEST", 2},  // 310
    {u"INTERCEPT", 2},  // 311
    {u"PEARSON", 2},  // 312
    {u"RSQ", 2},  // 313
    {u"STEYX", 2},  // 314
    {u"SLOPE", 2},  // 315
    {u"TTEST", 4},  // 316
    {u"PROB", -1},  // 317
    {u"DEVSQ", -1},  // 318
    {u"GEOMEAN", -1},  // 319
    {u"HARMEAN", -1},  // 320
    {u"SUMSQ", -1},  // 321
    {u"KURT", -1},  // 322
    {u"SKEW", -1},  // 323
    {u"ZTEST", -1},  // 324
    {u"LARGE", 2},  // 325
    {u"SMALL", 2},  // 326
    {u"QUARTILE", 2},  // 327
    {u"PERCENTILE", 2},  // 328
    {u"PERCENTRANK", -1},  // 329
    {u"MODE", -1},  // 330
    {u"TRIMMEAN", 2},  // 331
    {u"TINV", 2},  // 332
    {},  // 333
    {u"MOVIE.COMMAND", -1},  // 334
    {u"GET.MOVIE", -1},  // 335
    {u"CONCATENATE", -1},  // 336
    {u"POWER", 2},  // 337
    {u"PIVOT.ADD.DATA", -1},  // 338
    {u"GET.PIVOT.TABLE", -1},  // 339
    {u"GET.PIVOT.FIELD", -1},  // 340
    {u"GET.PIVOT.ITEM", -1},  // 341
    {u"RADIANS", 1},  // 342
    {u"DEGREES", 1},  // 343
    {u"SUBTOTAL", -1},  // 344
    {u"SUMIF", -1},  // 345
    {u"COUNTIF", 2},  // 346
    {u"COUNTBLANK", 1},  // 347
    {u"SCENARIO.GET", -1},  // 348
    {u"OPTIONS.LISTS.GET", 1},  // 349
    {u"ISPMT", 4},  // 350
    {u"DATEDIF", 3},  // 351
    {u"DATESTRING", 1},  // 352
    {u"NUMBERSTRING", 2},  // 353
    {u"ROMAN", -1},  // 354
    {u"OPEN.DIALOG", -1},  // 355
    {u"SAVE.DIALOG", -1},  // 356
    {u"VIEW.GET", -1},  // 357
    {u"GETPIVOTDATA", -1},  // 358
    {u"HYPERLINK", -1},  // 359
    {u"PHONETIC", 1},  // 360
    {u"AVERAGEA", -1},  // 361
    {u"MAXA", -1},  // 362
    {u"MINA", -1},  // 363
    {u"STDEVPA", -1},  // 364
    {u"VARPA", -1},  // 365
    {u"STDEVA", -1},  // 366
    {u"VARA", -1},  // 367
    {u"BAHTTEXT", 1},  // 368
    {u"THAIDAYOFWEEK", 1},  // 369
    {u"THAIDIGIT", 1},  // 370
    {u"THAIMONTHOFYEAR", 1},  // 371
    {u"THAINUMSOUND", 1},  // 372
    {u"THAINUMSTRING", 1},  // 373
    {u"THAISTRINGLENGTH", 1},  // 374
    {u"ISTHAIDIGIT", 1},  // 375
    {u"ROUNDBAHTDOWN", 1},  // 376
    {u"ROUNDBAHTUP", 1},  // 377
    {u"THAIYEAR", 1},  // 378
    {u"RTD", -1},  // 379
    {u"CUBEVALUE", -1},  // 380
    {u"CUBEMEMBER", -1},  // 381
    {u"CUBEMEMBERPROPERTY", -1},  // 382
    {u"CUBERANKEDMEMBER", -1},  // 383
    {u"HEX2BIN", -1},  // 384
    {u"HEX2DEC", 1},  // 385
    {u"HEX2OCT", -1},  // 386
    {u"DEC2BIN", -1},  // 387
    {u"DEC2HEX", -1},  // 388
    {u"DEC2OCT", -1},  // 389
    {u"OCT2BIN", -1},  // 390
    {u"OCT2HEX", -1},  // 391
    {u"OCT2DEC", 1},  // 392
    {u"BIN2DEC", 1},  // 393
    {u"BIN2OCT", -1},  // 394
    {u"BIN2HEX", -1},  // 395
    {u"IMSUB", 2},  // 396
    {u"IMDIV", 2},  // 397
    {u"IMPOWER", 2},  // 398
    {u"IMABS", 1},  // 399
    {u"IMSQRT", 1},  // 400
    {u"IMLN", 1},  // 401
    {u"IMLOG2", 1},  // 402
    {u"IMLOG10", 1},  // 403
    {u"IMSIN", 1},  // 404
    {u"IMCOS", 1},  // 405
    {u"IMEXP", 1},  // 406
    {u"IMARGUMENT", 1},  // 407
    {u"IMCONJUGATE", 1},  // 408
    {u"IMAGINARY", 1},  // 409
    {u"IMREAL", 1},  // 410
    {u"COMPLEX", -1},  // 411
    {u"IMSUM", -1},  // 412
    {u"IMPRODUCT", -1},  // 413
    {u"SERIESSUM", 4},  // 414
    {u"FACTDOUBLE", 1},  // 415
    {u"SQRTPI", 1},  // 416
    {u"QUOTIENT", 2},  // 417
    {u"DELTA", -1},  // 418
    {u"GESTEP", -1},  // 419
    {u"ISEVEN", 1},  // 420
    {u"ISODD", 1},  // 421
    {u"MROUND", 2},  // 422
    {u"ERF", -1},  // 423
    {u"ERFC", 1},  // 424
    {u"BESSELJ", 2},  // 425
    {u"BESSELK", 2},  // 426
    {u"BESSELY", 2},  // 427
    {u"BESSELI", 2},  // 428
    {u"XIRR", -1},  // 429
    {u"XNPV", 3},  // 430
    {u"PRICEMAT", -1},  // 431
    {u"YIELDMAT", -1},  // 432
    {u"INTRATE", -1},  // 433
    {u"RECEIVED", -1},  // 434
    {u"DISC", -1},  // 435
    {u"PRICEDISC", -1},  // 436
    {u"YIELDDISC", -1},  // 437
    {u"TBILLEQ", 3},  // 438
    {u"TBILLPRICE", 3},  // 439
    {u"TBILLYIELD", 3},  // 440
    {u"PRICE", -1},  // 441
    {u"YIELD", -1},  // 442
    {u"DOLLARDE", 2},  // 443
    {u"DOLLARFR", 2},  // 444
    {u"NOMINAL", 2},  // 445
    {u"EFFECT", 2},  // 446
    {u"CUMPRINC", 6},  // 447
    {u"CUMIPMT", 6},  // 448
    {u"EDATE", 2},  // 449
    {u"EOMONTH", 2},  // 450
    {u"YEARFRAC", -1},  // 451
    {u"COUPDAYBS", -1},  // 452
    {u"COUPDAYS", -1},  // 453
    {u"COUPDAYSNC", -1},  // 454
    {u"COUPNCD", -1},  // 455
    {u"COUPNUM", -1},  // 456
    {u"COUPPCD", -1},  // 457
    {u"DURATION", -1},  // 458
    {u"MDURATION", -1},  // 459
    {u"ODDLPRICE", -1},  // 460
    {u"ODDLYIELD", -1},  // 461
    {u"ODDFPRICE", -1},  // 462
    {u"ODDFYIELD", -1},  // 463
    {u"RANDBETWEEN", 2},  // 464
    {u"WEEKNUM", -1},  // 465
    {u"AMORDEGRC", -1},  // 466
    {u"AMORLINC", -1},  // 467
    {u"CONVERT", 3},  // 468
    {u"ACCRINT", -1},  // 469
    {u"ACCRINTM", -1},  // 470
    {u"WORKDAY", -1},  // 471
    {u"NETWORKDAYS", -1},  // 472
    {u"GCD", -1},  // 473
    {u"MULTINOMIAL", -1},  // 474
    {u"LCM", -1},  // 475
    {u"FVSCHEDULE", 2},  // 476
    {u"CUBEKPIMEMBER", -1},  // 477
    {u"CUBESET", -1},  // 478
    {u"CUBESETCOUNT", 1},  // 479
    {u"IFERROR", 2},  // 480
    {u"COUNTIFS", -1},  // 481
    {u"SUMIFS", -1},  // 482
    {u"AVERAGEIF", -1},  // 483
    {u"AVERAGEIFS", -1},  // 484
}};

// The command-equivalent functions of macro sheets (ALERT, EXEC's kin,
// FORMULA, ...), stored by number with the ptgFuncVar flag for commands:
// the table of the binary format's documentation, each with the most
// arguments it takes (-1 where the documentation gives none). Sorted by
// number, with gaps.
struct CommandEntry {
  // The command's number as the file stores it, and the key the table is sorted and searched by.
  // It has to be written out because the position says nothing once there is a gap: RUN is number
  // 17 at position 17, but the next entry, SET.PRINT.AREA, is number 22 at position 18. It needs
  // 16 bits, since the table goes up to 808. These numbers are separate from the function numbers:
  // 4 is SAVE here and SUM in kFunctions.
  std::uint16_t Number;
  // The same type as a function's entry, so both lookups return the same thing, but the count
  // reads differently. Here it is an upper limit, where a function's entry has the exact number:
  // ALERT with 3 may be stored with fewer arguments, so the count must not be used to decide how
  // many operands a call has. MSOCHECKS is the one command with -1, which means that no limit is
  // known, not that it takes no arguments; a command without arguments has 0, as QUIT does.
  FunctionInfo Info;
};

// Numbers must rise strictly from entry to entry, because FindCommand halves the table and would
// miss entries that stand out of order. A new command goes in at its sorted place, not at the end:
// number 18 would belong between RUN (17) and SET.PRINT.AREA (22). With a number entered twice,
// only the first of the two would ever be found. The array takes its size from the entries, and
// the list in CommandNumbers follows that size, so nothing else needs changing when a command is
// added.
constexpr CommandEntry kCommands[] = {
    {0, {u"BEEP", 1}},
    {1, {u"OPEN", 17}},
    {2, {u"OPEN.LINKS", 15}},
    {3, {u"CLOSE.ALL", 0}},
    {4, {u"SAVE", 0}},
    {5, {u"SAVE.AS", 7}},
    {6, {u"FILE.DELETE", 1}},
    {7, {u"PAGE.SETUP", 30}},
    {8, {u"PRINT", 17}},
    {9, {u"PRINTER.SETUP", 1}},
    {10, {u"QUIT", 0}},
    {11, {u"NEW.WINDOW", 0}},
    {12, {u"ARRANGE.ALL", 4}},
    {13, {u"WINDOW.SIZE", 3}},
    {14, {u"WINDOW.MOVE", 3}},
    {15, {u"FULL", 1}},
    {16, {u"CLOSE", 2}},
    {17, {u"RUN", 2}},
    {22, {u"SET.PRINT.AREA", 1}},
    {23, {u"SET.PRINT.TITLES", 2}},
    {24, {u"SET.PAGE.BREAK", 0}},
    {25, {u"REMOVE.PAGE.BREAK", 2}},
    {26, {u"FONT", 2}},
    {27, {u"DISPLAY", 9}},
    {28, {u"PROTECT.DOCUMENT", 7}},
    {29, {u"PRECISION", 1}},
    {30, {u"A1.R1C1", 1}},
    {31, {u"CALCULATE.NOW", 0}},
    {32, {u"CALCULATION", 11}},
    {34, {u"DATA.FIND", 1}},
    {35, {u"EXTRACT", 1}},
    {36, {u"DATA.DELETE", 0}},
    {37, {u"SET.DATABASE", 0}},
    {38, {u"SET.CRITERIA", 0}},
    {39, {u"SORT", 17}},
    {40, {u"DATA.SERIES", 6}},
    {41, {u"TABLE", 2}},
    {42, {u"FORMAT.NUMBER", 1}},
    {43, {u"ALIGNMENT", 10}},
    {44, {u"STYLE", 2}},
    {45, {u"BORDER", 27}},
    {46, {u"CELL.PROTECTION", 2}},
    {47, {u"COLUMN.WIDTH", 5}},
    {48, {u"UNDO", 0}},
    {49, {u"CUT", 2}},
    {50, {u"COPY", 2}},
    {51, {u"PASTE", 1}},
    {52, {u"CLEAR", 1}},
    {53, {u"PASTE.SPECIAL", 7}},
    {54, {u"EDIT.DELETE", 1}},
    {55, {u"INSERT", 2}},
    {56, {u"FILL.RIGHT", 0}},
    {57, {u"FILL.DOWN", 0}},
    {61, {u"DEFINE.NAME", 7}},
    {62, {u"CREATE.NAMES", 4}},
    {63, {u"FORMULA.GOTO", 2}},
    {64, {u"FORMULA.FIND", 12}},
    {65, {u"SELECT.LAST.CELL", 0}},
    {66, {u"SHOW.ACTIVE.CELL", 0}},
    {67, {u"GALLERY.AREA", 2}},
    {68, {u"GALLERY.BAR", 2}},
    {69, {u"GALLERY.COLUMN", 2}},
    {70, {u"GALLERY.LINE", 2}},
    {71, {u"GALLERY.PIE", 2}},
    {72, {u"GALLERY.SCATTER", 2}},
    {73, {u"COMBINATION", 1}},
    {74, {u"PREFERRED", 0}},
    {75, {u"ADD.OVERLAY", 0}},
    {76, {u"GRIDLINES", 7}},
    {77, {u"SET.PREFERRED", 1}},
    {78, {u"AXES", 6}},
    {79, {u"LEGEND", 1}},
    {80, {u"ATTACH.TEXT", 3}},
    {81, {u"ADD.ARROW", 0}},
    {82, {u"SELECT.CHART", 0}},
    {83, {u"SELECT.PLOT.AREA", 0}},
    {84, {u"PATTERNS", 13}},
    {85, {u"MAIN.CHART", 10}},
    {86, {u"OVERLAY", 12}},
    {87, {u"SCALE", 10}},
    {88, {u"FORMAT.LEGEND", 1}},
    {89, {u"FORMAT.TEXT", 11}},
    {90, {u"EDIT.REPEAT", 0}},
    {91, {u"PARSE", 2}},
    {92, {u"JUSTIFY", 0}},
    {93, {u"HIDE", 0}},
    {94, {u"UNHIDE", 1}},
    {95, {u"WORKSPACE", 16}},
    {96, {u"FORMULA", 2}},
    {97, {u"FORMULA.FILL", 2}},
    {98, {u"FORMULA.ARRAY", 2}},
    {99, {u"DATA.FIND.NEXT", 0}},
    {100, {u"DATA.FIND.PREV", 0}},
    {101, {u"FORMULA.FIND.NEXT", 0}},
    {102, {u"FORMULA.FIND.PREV", 0}},
    {103, {u"ACTIVATE", 2}},
    {104, {u"ACTIVATE.NEXT", 1}},
    {105, {u"ACTIVATE.PREV", 1}},
    {106, {u"UNLOCKED.NEXT", 0}},
    {107, {u"UNLOCKED.PREV", 0}},
    {108, {u"COPY.PICTURE", 3}},
    {109, {u"SELECT", 2}},
    {110, {u"DELETE.NAME", 1}},
    {111, {u"DELETE.FORMAT", 1}},
    {112, {u"VLINE", 1}},
    {113, {u"HLINE", 1}},
    {114, {u"VPAGE", 1}},
    {115, {u"HPAGE", 1}},
    {116, {u"VSCROLL", 2}},
    {117, {u"HSCROLL", 2}},
    {118, {u"ALERT", 3}},
    {119, {u"NEW", 3}},
    {120, {u"CANCEL.COPY", 1}},
    {121, {u"SHOW.CLIPBOARD", 0}},
    {122, {u"MESSAGE", 2}},
    {124, {u"PASTE.LINK", 0}},
    {125, {u"APP.ACTIVATE", 2}},
    {126, {u"DELETE.ARROW", 0}},
    {127, {u"ROW.HEIGHT", 4}},
    {128, {u"FORMAT.MOVE", 3}},
    {129, {u"FORMAT.SIZE", 3}},
    {130, {u"FORMULA.REPLACE", 11}},
    {131, {u"SEND.KEYS", 2}},
    {132, {u"SELECT.SPECIAL", 3}},
    {133, {u"APPLY.NAMES", 7}},
    {134, {u"REPLACE.FONT", 10}},
    {135, {u"FREEZE.PANES", 3}},
    {136, {u"SHOW.INFO", 1}},
    {137, {u"SPLIT", 2}},
    {138, {u"ON.WINDOW", 2}},
    {139, {u"ON.DATA", 2}},
    {140, {u"DISABLE.INPUT", 1}},
    {142, {u"OUTLINE", 4}},
    {143, {u"LIST.NAMES", 0}},
    {144, {u"FILE.CLOSE", 2}},
    {145, {u"SAVE.WORKBOOK", 6}},
    {146, {u"DATA.FORM", 0}},
    {147, {u"COPY.CHART", 1}},
    {148, {u"ON.TIME", 4}},
    {149, {u"WAIT", 1}},
    {150, {u"FORMAT.FONT", 15}},
    {151, {u"FILL.UP", 0}},
    {152, {u"FILL.LEFT", 0}},
    {153, {u"DELETE.OVERLAY", 0}},
    {155, {u"SHORT.MENUS", 1}},
    {159, {u"SET.UPDATE.STATUS", 3}},
    {161, {u"COLOR.PALETTE", 1}},
    {162, {u"DELETE.STYLE", 1}},
    {163, {u"WINDOW.RESTORE", 1}},
    {164, {u"WINDOW.MAXIMIZE", 1}},
    {166, {u"CHANGE.LINK", 3}},
    {167, {u"CALCULATE.DOCUMENT", 0}},
    {168, {u"ON.KEY", 2}},
    {169, {u"APP.RESTORE", 0}},
    {170, {u"APP.MOVE", 2}},
    {171, {u"APP.SIZE", 2}},
    {172, {u"APP.MINIMIZE", 0}},
    {173, {u"APP.MAXIMIZE", 0}},
    {174, {u"BRING.TO.FRONT", 0}},
    {175, {u"SEND.TO.BACK", 0}},
    {185, {u"MAIN.CHART.TYPE", 1}},
    {186, {u"OVERLAY.CHART.TYPE", 1}},
    {187, {u"SELECT.END", 1}},
    {188, {u"OPEN.MAIL", 2}},
    {189, {u"SEND.MAIL", 3}},
    {190, {u"STANDARD.FONT", 9}},
    {191, {u"CONSOLIDATE", 5}},
    {192, {u"SORT.SPECIAL", 14}},
    {193, {u"GALLERY.3D.AREA", 1}},
    {194, {u"GALLERY.3D.COLUMN", 1}},
    {195, {u"GALLERY.3D.LINE", 1}},
    {196, {u"GALLERY.3D.PIE", 1}},
    {197, {u"VIEW.3D", 6}},
    {198, {u"GOAL.SEEK", 3}},
    {199, {u"WORKGROUP", 1}},
    {200, {u"FILL.GROUP", 1}},
    {201, {u"UPDATE.LINK", 2}},
    {202, {u"PROMOTE", 1}},
    {203, {u"DEMOTE", 1}},
    {204, {u"SHOW.DETAIL", 4}},
    {206, {u"UNGROUP", 0}},
    {207, {u"OBJECT.PROPERTIES", 2}},
    {208, {u"SAVE.NEW.OBJECT", 1}},
    {209, {u"SHARE", 0}},
    {210, {u"SHARE.NAME", 1}},
    {211, {u"DUPLICATE", 0}},
    {212, {u"APPLY.STYLE", 1}},
    {213, {u"ASSIGN.TO.OBJECT", 1}},
    {214, {u"OBJECT.PROTECTION", 2}},
    {215, {u"HIDE.OBJECT", 2}},
    {216, {u"SET.EXTRACT", 0}},
    {217, {u"CREATE.PUBLISHER", 4}},
    {218, {u"SUBSCRIBE.TO", 2}},
    {219, {u"ATTRIBUTES", 2}},
    {220, {u"SHOW.TOOLBAR", 10}},
    {222, {u"PRINT.PREVIEW", 1}},
    {223, {u"EDIT.COLOR", 4}},
    {224, {u"SHOW.LEVELS", 2}},
    {225, {u"FORMAT.MAIN", 14}},
    {226, {u"FORMAT.OVERLAY", 14}},
    {227, {u"ON.RECALC", 2}},
    {228, {u"EDIT.SERIES", 7}},
    {229, {u"DEFINE.STYLE", 14}},
    {240, {u"LINE.PRINT", 11}},
    {243, {u"ENTER.DATA", 1}},
    {249, {u"GALLERY.RADAR", 2}},
    {250, {u"MERGE.STYLES", 1}},
    {251, {u"EDITION.OPTIONS", 7}},
    {252, {u"PASTE.PICTURE", 0}},
    {253, {u"PASTE.PICTURE.LINK", 0}},
    {254, {u"SPELLING", 6}},
    {256, {u"ZOOM", 1}},
    {259, {u"INSERT.OBJECT", 13}},
    {260, {u"WINDOW.MINIMIZE", 1}},
    {265, {u"SOUND.NOTE", 3}},
    {266, {u"SOUND.PLAY", 3}},
    {267, {u"FORMAT.SHAPE", 5}},
    {268, {u"EXTEND.POLYGON", 1}},
    {269, {u"FORMAT.AUTO", 7}},
    {272, {u"GALLERY.3D.BAR", 1}},
    {273, {u"GALLERY.3D.SURFACE", 1}},
    {274, {u"FILL.AUTO", 2}},
    {276, {u"CUSTOMIZE.TOOLBAR", 1}},
    {277, {u"ADD.TOOL", 3}},
    {278, {u"EDIT.OBJECT", 1}},
    {279, {u"ON.DOUBLECLICK", 2}},
    {280, {u"ON.ENTRY", 2}},
    {281, {u"WORKBOOK.ADD", 3}},
    {282, {u"WORKBOOK.MOVE", 3}},
    {283, {u"WORKBOOK.COPY", 3}},
    {284, {u"WORKBOOK.OPTIONS", 3}},
    {285, {u"SAVE.WORKSPACE", 1}},
    {288, {u"CHART.WIZARD", 14}},
    {289, {u"DELETE.TOOL", 2}},
    {290, {u"MOVE.TOOL", 6}},
    {291, {u"WORKBOOK.SELECT", 3}},
    {292, {u"WORKBOOK.ACTIVATE", 2}},
    {293, {u"ASSIGN.TO.TOOL", 3}},
    {295, {u"COPY.TOOL", 2}},
    {296, {u"RESET.TOOL", 2}},
    {297, {u"CONSTRAIN.NUMERIC", 1}},
    {298, {u"PASTE.TOOL", 2}},
    {302, {u"WORKBOOK.NEW", 3}},
    {305, {u"SCENARIO.CELLS", 1}},
    {306, {u"SCENARIO.DELETE", 1}},
    {307, {u"SCENARIO.ADD", 6}},
    {308, {u"SCENARIO.EDIT", 7}},
    {309, {u"SCENARIO.SHOW", 1}},
    {310, {u"SCENARIO.SHOW.NEXT", 0}},
    {311, {u"SCENARIO.SUMMARY", 2}},
    {312, {u"PIVOT.TABLE.WIZARD", 16}},
    {313, {u"PIVOT.FIELD.PROPERTIES", 7}},
    {314, {u"PIVOT.FIELD", 4}},
    {315, {u"PIVOT.ITEM", 4}},
    {316, {u"PIVOT.ADD.FIELDS", 5}},
    {318, {u"OPTIONS.CALCULATION", 10}},
    {319, {u"OPTIONS.EDIT", 11}},
    {320, {u"OPTIONS.VIEW", 18}},
    {321, {u"ADDIN.MANAGER", 3}},
    {322, {u"MENU.EDITOR", 0}},
    {323, {u"ATTACH.TOOLBARS", 0}},
    {324, {u"VBAActivate", 2}},
    {325, {u"OPTIONS.CHART", 3}},
    {328, {u"VBA.INSERT.FILE", 1}},
    {330, {u"VBA.PROCEDURE.DEFINITION", 0}},
    {336, {u"ROUTING.SLIP", 6}},
    {338, {u"ROUTE.DOCUMENT", 0}},
    {339, {u"MAIL.LOGON", 3}},
    {342, {u"INSERT.PICTURE", 2}},
    {343, {u"EDIT.TOOL", 2}},
    {344, {u"GALLERY.DOUGHNUT", 2}},
    {350, {u"CHART.TREND", 8}},
    {352, {u"PIVOT.ITEM.PROPERTIES", 7}},
    {354, {u"WORKBOOK.INSERT", 1}},
    {355, {u"OPTIONS.TRANSITION", 5}},
    {356, {u"OPTIONS.GENERAL", 14}},
    {370, {u"FILTER.ADVANCED", 5}},
    {373, {u"MAIL.ADD.MAILER", 0}},
    {374, {u"MAIL.DELETE.MAILER", 0}},
    {375, {u"MAIL.REPLY", 0}},
    {376, {u"MAIL.REPLY.ALL", 0}},
    {377, {u"MAIL.FORWARD", 0}},
    {378, {u"MAIL.NEXT.LETTER", 0}},
    {379, {u"DATA.LABEL", 10}},
    {380, {u"INSERT.TITLE", 5}},
    {381, {u"FONT.PROPERTIES", 14}},
    {382, {u"MACRO.OPTIONS", 10}},
    {383, {u"WORKBOOK.HIDE", 2}},
    {384, {u"WORKBOOK.UNHIDE", 1}},
    {385, {u"WORKBOOK.DELETE", 1}},
    {386, {u"WORKBOOK.NAME", 2}},
    {388, {u"GALLERY.CUSTOM", 1}},
    {390, {u"ADD.CHART.AUTOFORMAT", 2}},
    {391, {u"DELETE.CHART.AUTOFORMAT", 1}},
    {392, {u"CHART.ADD.DATA", 6}},
    {393, {u"AUTO.OUTLINE", 0}},
    {394, {u"TAB.ORDER", 0}},
    {395, {u"SHOW.DIALOG", 1}},
    {396, {u"SELECT.ALL", 0}},
    {397, {u"UNGROUP.SHEETS", 0}},
    {398, {u"SUBTOTAL.CREATE", 6}},
    {399, {u"SUBTOTAL.REMOVE", 0}},
    {400, {u"RENAME.OBJECT", 1}},
    {412, {u"WORKBOOK.SCROLL", 2}},
    {413, {u"WORKBOOK.NEXT", 0}},
    {414, {u"WORKBOOK.PREV", 0}},
    {415, {u"WORKBOOK.TAB.SPLIT", 1}},
    {416, {u"FULL.SCREEN", 1}},
    {417, {u"WORKBOOK.PROTECT", 3}},
    {420, {u"SCROLLBAR.PROPERTIES", 7}},
    {421, {u"PIVOT.SHOW.PAGES", 2}},
    {422, {u"TEXT.TO.COLUMNS", 14}},
    {423, {u"FORMAT.CHARTTYPE", 4}},
    {424, {u"LINK.FORMAT", 0}},
    {425, {u"TRACER.DISPLAY", 2}},
    {430, {u"TRACER.NAVIGATE", 3}},
    {431, {u"TRACER.CLEAR", 0}},
    {432, {u"TRACER.ERROR", 0}},
    {433, {u"PIVOT.FIELD.GROUP", 4}},
    {434, {u"PIVOT.FIELD.UNGROUP", 0}},
    {435, {u"CHECKBOX.PROPERTIES", 5}},
    {436, {u"LABEL.PROPERTIES", 3}},
    {437, {u"LISTBOX.PROPERTIES", 5}},
    {438, {u"EDITBOX.PROPERTIES", 4}},
    {439, {u"PIVOT.REFRESH", 1}},
    {440, {u"LINK.COMBO", 1}},
    {441, {u"OPEN.TEXT", 17}},
    {442, {u"HIDE.DIALOG", 1}},
    {443, {u"SET.DIALOG.FOCUS", 1}},
    {444, {u"ENABLE.OBJECT", 2}},
    {445, {u"PUSHBUTTON.PROPERTIES", 6}},
    {446, {u"SET.DIALOG.DEFAULT", 1}},
    {447, {u"FILTER", 6}},
    {448, {u"FILTER.SHOW.ALL", 0}},
    {449, {u"CLEAR.OUTLINE", 0}},
    {450, {u"FUNCTION.WIZARD", 1}},
    {451, {u"ADD.LIST.ITEM", 2}},
    {452, {u"SET.LIST.ITEM", 2}},
    {453, {u"REMOVE.LIST.ITEM", 2}},
    {454, {u"SELECT.LIST.ITEM", 2}},
    {455, {u"SET.CONTROL.VALUE", 1}},
    {456, {u"SAVE.COPY.AS", 1}},
    {458, {u"OPTIONS.LISTS.ADD", 2}},
    {459, {u"OPTIONS.LISTS.DELETE", 1}},
    {460, {u"SERIES.AXES", 1}},
    {461, {u"SERIES.X", 1}},
    {462, {u"SERIES.Y", 2}},
    {463, {u"ERRORBAR.X", 4}},
    {464, {u"ERRORBAR.Y", 4}},
    {465, {u"FORMAT.CHART", 18}},
    {466, {u"SERIES.ORDER", 3}},
    {467, {u"MAIL.LOGOFF", 0}},
    {468, {u"CLEAR.ROUTING.SLIP", 1}},
    {469, {u"APP.ACTIVATE.MICROSOFT", 1}},
    {470, {u"MAIL.EDIT.MAILER", 6}},
    {471, {u"ON.SHEET", 3}},
    {472, {u"STANDARD.WIDTH", 1}},
    {473, {u"SCENARIO.MERGE", 1}},
    {474, {u"SUMMARY.INFO", 5}},
    {475, {u"FIND.FILE", 0}},
    {476, {u"ACTIVE.CELL.FONT", 14}},
    {477, {u"ENABLE.TIPWIZARD", 1}},
    {478, {u"VBA.MAKE.ADDIN", 1}},
    {480, {u"INSERTDATATABLE", 1}},
    {481, {u"WORKGROUP.OPTIONS", 0}},
    {482, {u"MAIL.SEND.MAILER", 2}},
    {485, {u"AUTOCORRECT", 2}},
    {489, {u"POST.DOCUMENT", 1}},
    {491, {u"PICKLIST", 0}},
    {493, {u"VIEW.SHOW", 1}},
    {494, {u"VIEW.DEFINE", 3}},
    {495, {u"VIEW.DELETE", 1}},
    {509, {u"SHEET.BACKGROUND", 2}},
    {510, {u"INSERT.MAP.OBJECT", 0}},
    {511, {u"OPTIONS.MENONO", 5}},
    {517, {u"MSOCHECKS", -1}},
    {518, {u"NORMAL", 0}},
    {519, {u"LAYOUT", 0}},
    {520, {u"RM.PRINT.AREA", 1}},
    {521, {u"CLEAR.PRINT.AREA", 0}},
    {522, {u"ADD.PRINT.AREA", 0}},
    {523, {u"MOVE.BRK", 4}},
    {545, {u"HIDECURR.NOTE", 2}},
    {546, {u"HIDEALL.NOTES", 1}},
    {547, {u"DELETE.NOTE", 1}},
    {548, {u"TRAVERSE.NOTES", 2}},
    {549, {u"ACTIVATE.NOTES", 2}},
    {620, {u"PROTECT.REVISIONS", 0}},
    {621, {u"UNPROTECT.REVISIONS", 0}},
    {647, {u"OPTIONS.ME", 9}},
    {653, {u"WEB.PUBLISH", 9}},
    {667, {u"NEWWEBQUERY", 1}},
    {673, {u"PIVOT.TABLE.CHART", 16}},
    {753, {u"OPTIONS.SAVE", 4}},
    {755, {u"OPTIONS.SPELL", 12}},
    {808, {u"HIDEALL.INKANNOTS", 1}},
};

}  // namespace

// Looks up a built-in function by its number, in constant time. A number past the end and a number
// in a gap give the same blank entry, so the caller cannot tell them apart and has to check for a
// blank before using the name or the count. Number 255, which the formats use for a call to a
// function by name, is one of the blanks, so such a call gets no name from here. The result is a
// copy, and the names behind it are string literals that last as long as the program.
FunctionInfo FindFunction(std::uint16_t index) noexcept {
  // The index comes from the file and can be anything up to 65535, while operator[] of std::array
  // does not check its range, so the comparison has to come first. It is unsigned, so the upper
  // bound is enough. With 485 entries, 484 gives AVERAGEIFS, 485 gives a blank made here, and 217
  // gives the blank stored in the table. The bound is the table's own size, so it stays right if
  // the table grows.
  return index < kFunctions.size() ? kFunctions[index] : FunctionInfo{};
}

FunctionInfo FindCommand(std::uint16_t index) noexcept {
  // The position one past the last entry. It serves twice, as the limit of the search and as the
  // mark for "every number is smaller", so it is kept in a variable. There is no entry at this
  // position, and it must not be read through.
  const auto* end = std::end(kCommands);
  // Finds the first entry whose number is not less than index, which is the match if there is one
  // and otherwise the next larger command. For 118 that is ALERT itself; for 18 it is
  // SET.PRINT.AREA, number 22; for 809 it is end, as the last number is 808. The comparison takes
  // the entry first and the plain number second, the order std::lower_bound calls it in, so no
  // CommandEntry has to be made up just to search. Each step halves what is left, so a lookup
  // takes about nine comparisons.
  const auto* at = std::lower_bound(std::begin(kCommands), end, index,
                                    [](const CommandEntry& entry, std::uint16_t n) { return entry.Number < n; });
  // Both tests are needed, and in this order. An index above 808 leaves at equal to end, where
  // reading Number would go outside the array, so that case has to be ruled out first. The second
  // test turns away the neighbour the search stops at when the number is in a gap: for 123 it
  // stops at PASTE.LINK, number 124, and without the test that name would be returned for a
  // command the table does not have.
  return at != end && at->Number == index ? at->Info : FunctionInfo{};
}

// Gives the numbers of all commands in the table, in rising order and without the gaps, so that a
// caller can go through them although CommandEntry and kCommands are private to this source file.
// FindCommand finds an entry for each number in the list. A position in the list is not a command
// number: position 18 holds 22. The function table is not covered. The caller gets a read-only
// view, not a copy; it stays valid for the rest of the program and need not be freed.
std::span<const std::uint16_t> CommandNumbers() noexcept {
  // The list must be static because the function returns a view of it: an ordinary local would be
  // gone by the time the caller reads it. It is built once, by the first call, and later calls go
  // straight to the return. Should several threads make the first call together, the language lets
  // one build the list while the others wait, so no lock is needed here. Filling it inside a
  // lambda that is called on the spot lets the finished list be const.
  static const auto numbers = [] {
    // The length is taken from the table at compile time, so the list has one place for each
    // command and needs no memory from the heap, which suits a function marked noexcept. The
    // braces set all places to zero first. None of these zeros may be left over, since 0 is a real
    // command number (BEEP) and a place missed by the loop would look like a second BEEP.
    std::array<std::uint16_t, std::size(kCommands)> out{};
    // Copies only the key of each entry, place by place, so the list takes over the table's rising
    // order and needs no sort of its own. Here i counts entries, not commands: out[17] becomes 17,
    // out[18] becomes 22 and out[19] becomes 23. The limit is the size of out, which equals the
    // number of entries, so neither array is read or written past its end.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = kCommands[i].Number;
    // Hands the array over by value, and that value becomes the static list. A reference or a span
    // to out would not do, because out itself ends with the lambda.
    return out;
  }();
  // The array turns into a span here without an explicit call: the span holds only the address and
  // the length, so no numbers are copied and each call returns a view of the same memory. Its
  // element type is const, matching the const list, so no caller can change the numbers another
  // one sees.
  return numbers;
}

}  // namespace ftok::workbook::detail::biff
