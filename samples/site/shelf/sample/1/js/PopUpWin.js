// Placeholder of the sample book: a real book opens its pop-up windows with this script.
