var bookConfig = {totalPageCount: 3, 'largePath': "files/large/", normalPath: `files/mobile/`,
  RightToLeft: "Yes", securityType: "1", f: function () { return [1, {a: 2}]; }, n: 0x1F,
  meta: {title: "T\u00e9 \u{1F30A} \x41"}, list: [1, , 2,], /* } */ u: undefined};
bookConfig.totalPageCount = "4"; window.b_pages = [{"n": ["a.webp", "t.webp"]}, {"n": "b.jpg"}];
