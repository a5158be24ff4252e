document.documentElement.dataset.scripts = (document.documentElement.dataset.scripts || "") + "extra";
