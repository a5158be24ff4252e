import { expect, it } from "vitest";
import { errorText } from "./errors";

it.each([
  ["Ese stream ya no existe", "Ese stream ya no existe"],
  [new Error("falló la red"), "falló la red"],
  [{ message: "not an Error" }, "Error inesperado"],
  [42, "Error inesperado"],
  [null, "Error inesperado"],
  [undefined, "Error inesperado"],
])("errorText(%j)", (err, text) => expect(errorText(err)).toBe(text));
