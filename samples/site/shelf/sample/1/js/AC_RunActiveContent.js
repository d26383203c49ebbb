// Placeholder of the sample book: a real book loads its Flash movie with this script.
